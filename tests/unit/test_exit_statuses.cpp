// Every document that lists a program's exit statuses (docs/, the manual
// pages) lists the statuses of core/exit_statuses.h, and says
// every case of each in the table's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/exit_statuses.h"

namespace {

// The statuses a document lists: status ("0", "128 + n") to its text,
// lowercased, blanks collapsed.
using Listed = std::map<std::string, std::string>;

// A file that cannot be opened comes back as an empty string, which the test checks for before it
// parses anything.
std::string readSource(const std::string& relative) {
    std::ifstream in(std::string(SOURCE_DIR) + "/" + relative);
    std::stringstream whole;
    whole << in.rdbuf();
    return whole.str();
}

// Backticks go, letters become lowercase, and a run of blanks or line ends becomes one space with
// none at either end. Both document formats pass through here, so their text can be searched for
// the same words.
std::string normalized(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '`') continue;
        bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The rows of the `index`th table whose head is "| status | meaning |".
Listed markdownStatuses(const std::string& text, int index) {
    Listed listed;
    std::istringstream lines(text);
    // Starts at -1 so that the first matching head counts as table 0.
    int found = -1;
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "| status | meaning |") {
            // The head of a later table sets this back to false, so rows come from the wanted
            // table alone.
            inTable = ++found == index;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0) continue;
        if (line.rfind("| ", 0) != 0) {
            inTable = false;
            continue;
        }
        // The search starts after the opening bar. In "| 0 | done |" it finds position 3, which
        // makes the status "0" and the meaning "done |", whose closing bar is cut off below. Only
        // this first separator splits the row.
        std::string::size_type bar = line.find(" | ", 2);
        if (bar == std::string::npos) continue;
        std::string meaning = line.substr(bar + 3);
        if (meaning.size() >= 2 && meaning.compare(meaning.size() - 2, 2, " |") == 0) meaning.resize(meaning.size() - 2);
        listed[normalized(line.substr(2, bar - 2))] = normalized(meaning);
    }
    return listed;
}

// The mdoc macros that the status lists use inside a line.
const std::string kInlineMacros = " Ar Pq Ev Dv Fl Nm Pa Xr Cm Em Sy Li Ql Dq Sq Op Va Er ";

// One line of mdoc as text: a macro line loses its macros (.Ar, .Pq, Ev...).
std::string mdocText(const std::string& line) {
    std::string text;
    std::istringstream words(line[0] == '.' ? line.substr(1) : line);
    // The first word of a macro line is the macro's own name and is dropped even when it is not in
    // the inline list, as with .It.
    bool first = line[0] == '.';
    for (std::string word; words >> word; first = false) {
        // The spaces around the word make this a match of the whole word, so a word that is just
        // part of a macro's name stays in the text.
        bool macro = kInlineMacros.find(" " + word + " ") != std::string::npos;
        if (first || macro) continue;
        std::string::size_type escape;
        while ((escape = word.find("\\-")) != std::string::npos) word.erase(escape, 1);
        text += word + " ";
    }
    return text;
}

// The .It entries of the EXIT STATUS section of a manual page.
Listed manStatuses(const std::string& text) {
    Listed listed;
    std::istringstream lines(text);
    bool inSection = false;
    std::string status;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".Sh ", 0) == 0) {
            inSection = line == ".Sh EXIT STATUS";
            continue;
        }
        if (!inSection || line.empty() || line.rfind(".Bl", 0) == 0) continue;
        if (line.rfind(".El", 0) == 0) {
            // Without this, text between the end of the list and the next section would be added
            // to the last status.
            status.clear();
            continue;
        }
        if (line.rfind(".It ", 0) == 0) {
            status = normalized(mdocText(line));
            // The entry is made before its text is read, so a status with no description still
            // counts as listed.
            listed[status] = "";
            continue;
        }
        // The description can run over several lines; each is joined to what is there, with
        // normalized removing the doubled blanks.
        if (!status.empty()) listed[status] = normalized(listed[status] + " " + mdocText(line));
    }
    return listed;
}

// kInterruptedStatus stands for a family of statuses, which the documents write as "128 + n", so
// its own number is not printed.
std::string statusName(int code) { return code == kInterruptedStatus ? "128 + n" : std::to_string(code); }

struct StatusDocument {
    const char* path;
    int table;  // which status table of a Markdown file; -1 for a manual page
    const ProgramStatuses* statuses;
};

class ExitStatusDocs : public ::testing::TestWithParam<StatusDocument> {};

// The set of statuses must match exactly in both directions, while the text of each one only has
// to contain the table's cases and may say more.
TEST_P(ExitStatusDocs, ListEveryStatusOfTheTableAndEveryCaseOfEach) {
    const StatusDocument& document = GetParam();
    std::string text = readSource(document.path);
    ASSERT_FALSE(text.empty()) << document.path << " could not be read";
    Listed listed = document.table < 0 ? manStatuses(text) : markdownStatuses(text, document.table);
    const ProgramStatuses& program = *document.statuses;
    std::vector<std::string> expected;
    for (int i = 0; i < program.count; ++i) expected.push_back(statusName(program.statuses[i].code));
    std::vector<std::string> found;
    for (const auto& entry : listed) found.push_back(entry.first);
    // The names found come out of a map in string order, so the expected ones are sorted as
    // strings too: "128 + n" falls between "1" and "2".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << document.path << " lists other statuses of " << program.program;
    for (int i = 0; i < program.count; ++i) {
        const ExitStatus& status = program.statuses[i];
        // A status that is missing from the document gets an empty text here, and its cases are
        // then reported as not said. The names found were collected earlier, so this added entry
        // does not affect that comparison.
        const std::string& said = listed[statusName(status.code)];
        // The list of cases ends at a null pointer. The document's text is already lowercase with
        // single blanks, so a case in the table must be written that way to be found.
        for (int k = 0; status.cases[k] != nullptr; ++k) {
            EXPECT_NE(said.find(status.cases[k]), std::string::npos)
                << document.path << ", status " << statusName(status.code) << " of " << program.program
                << ": does not say \"" << status.cases[k] << "\" in \"" << said << "\"";
        }
    }
}

// A new document that lists exit statuses is checked only once it has a row here.
const StatusDocument kStatusDocuments[] = {
    {"docs/scheduler.md", 0, &kSchedulerStatuses},
    {"docs/man/scheduler.1", -1, &kSchedulerStatuses},
    {"docs/man/scheduler-plan.1", -1, &kPlanStatuses},
    {"docs/batch.md", 0, &kBatchStatuses},
    {"docs/man/scheduler-batch.1", -1, &kBatchStatuses},
    {"docs/cluster.md", 0, &kClusterStatuses},
    {"docs/man/scheduler-cluster.1", -1, &kClusterStatuses},
    {"docs/man/busyWork_64.exe.1", -1, &kJobProgramStatuses},
};

INSTANTIATE_TEST_SUITE_P(Documents, ExitStatusDocs, ::testing::ValuesIn(kStatusDocuments),
                         [](const ::testing::TestParamInfo<StatusDocument>& info) {
                             // googletest accepts only letters, digits and underscores in these
                             // names and needs each to be unique. Other characters of the path are
                             // left out and the row's index is added, so docs/man/scheduler.1 in
                             // row 1 becomes docsmanscheduler11.
                             std::string name;
                             for (const char* c = info.param.path; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name + std::to_string(info.index);
                         });

}  // namespace
