// The tools' one option reader, read against the tools' tables, and the
// usage lines made from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/option_table.h"

namespace {

// What a command line read as: each option with its value in the order
// given, the operands, and how the reading ended.
std::string readAll(const tools::ToolTable& tool, std::vector<std::string> words) {
    // The argument vector needs pointers to writable characters. `words` is taken by value, so
    // they point into strings this function owns and that last until the result is built.
    std::vector<char*> argv;
    // Stands in the program's place at the front. The reader passes over it, which is why no
    // expected text shows it as an operand.
    static char program[] = "tool";
    argv.push_back(program);
    // The loop variable has to be a reference: a pointer into a copy would dangle after its turn
    // of the loop.
    for (std::string& word : words) argv.push_back(&word[0]);
    OptionReader reader = optionReader(static_cast<int>(argv.size()), argv.data());
    tools::ToolOptions options;
    std::string error;
    const char* operand = nullptr;
    std::string read;
    tools::OptionStep step;
    // The reader hands back one operand at a time and gathers the options in `options` across the
    // calls. The first step that is not an operand ends the loop, whether it is the end of the
    // words, help, version or an error.
    while ((step = tools::readOptions(&reader, tool, &options, &operand, &error)) == tools::STEP_OPERAND) {
        // Operands are written as they arrive and options only after the loop, so an expected text
        // has its operands in front: "--no-shell --tag 1" reads as "[1] --no-shell --tag ".
        read += std::string("[") + operand + "] ";
    }
    for (const tools::GivenOption& given : options.order) {
        read += tools::optionRow(given.id).name;
        // A null value marks an option given without one, and no equals sign is written, so
        // "--contain" differs from "--contain=required".
        if (given.value != nullptr) read += std::string("=") + given.value;
        read += " ";
    }
    for (const std::string& word : options.commandArguments) read += "{" + word + "} ";
    // A plain end adds no word, so such a result closes with the blank after its last item. After
    // an error, the options accepted before it are still listed, as in "--joblog=a WRONG: ...".
    if (step == tools::STEP_HELP) read += "HELP";
    if (step == tools::STEP_VERSION) read += "VERSION";
    if (step == tools::STEP_WRONG) read += "WRONG: " + error;
    return read;
}

// One command line and the exact text readAll must give for it, the closing blank included.
struct ReadCase {
    const char* name;
    std::vector<std::string> words;
    const char* read;
};

TEST(OptionReader, ReadsEveryFormAndRefusesWhatDoesNotFit) {
    // The order of the words decides: "--bogus=1" before "--help" ends in the error, while
    // "--version" before "--bogus" ends the reading before the unknown option is reached. Ranges
    // are tried at their edge, with 1000 taken and 1001 refused, and a number of twenty digits
    // must be refused, not wrapped into the range. The refused text is quoted as it was typed.
    const ReadCase cases[] = {
        {"a value after = or as the next word", {"--joblog=a.csv", "--results", "out", "0"},
         "[0] --joblog=a.csv --results=out "},
        {"a switch", {"--no-shell", "--tag", "1"}, "[1] --no-shell --tag "},
        {"-- ends the options", {"0", "--", "--tag"}, "[0] [--tag] "},
        {"a dash alone and a negative number are operands", {"-", "-3"}, "[-] [-3] "},
        {"an unknown option is named", {"--tags"}, "WRONG: unknown option --tags"},
        {"a short option the table does not know", {"-x"}, "WRONG: unknown option -x"},
        {"given twice", {"--joblog", "a", "--joblog=b"}, "--joblog=a WRONG: --joblog is given twice"},
        {"a missing value", {"--results"}, "WRONG: --results needs a value"},
        {"an empty path", {"--results="}, "WRONG: --results needs a value, not an empty one"},
        {"a switch given a value", {"--tag=yes"}, "WRONG: --tag takes no value, not \"yes\""},
        {"a number in range", {"--retries", "1000"}, "--retries=1000 "},
        {"a number beyond its range", {"--retries", "1001"},
         "WRONG: --retries needs a number from 0 to 1000, not \"1001\""},
        {"a number with a sign or a space is no number", {"--cpus", "+2"},
         "WRONG: --cpus needs a number from 1 to 4096, not \"+2\""},
        {"a number beyond 64 bits", {"--cpus=99999999999999999999"},
         "WRONG: --cpus needs a number from 1 to 4096, not \"99999999999999999999\""},
        {"a timeout of each kind", {"--timeout", "2", "--timeout=50%"}, "--timeout=2 --timeout=50% "},
        {"a timeout of one kind twice", {"--timeout", "2", "--timeout=3"},
         "--timeout=2 WRONG: --timeout takes one time in seconds, not two"},
        {"--contain alone takes no next word", {"--contain", "required"}, "[required] --contain "},
        {"--contain's value after =", {"--contain=required"}, "--contain=required "},
        {"--contain's unknown value", {"--contain=always"},
         "WRONG: --contain takes required or preferred, not \"always\""},
        {"one output mode only", {"--group", "--ungroup"}, "--group WRONG: one of --group, --line-buffer and --ungroup only"},
        {"--resume-failed with --resume", {"--resume-failed", "a", "--resume", "b"},
         "--resume-failed=a WRONG: --resume-failed is --resume too; not both"},
        {"help wherever it stands", {"0", "--bogus=1", "--help"}, "[0] WRONG: unknown option --bogus"},
        {"-h is --help", {"0", "-h"}, "[0] HELP"},
        {"--version", {"--version", "--bogus"}, "VERSION"},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(readAll(tools::batchTable(), c.words), c.read) << c.name;
}

// Each tool reads against its own table: an option of another is unknown.
TEST(OptionReader, ReadsEachToolAgainstItsOwnTable) {
    // Like ReadCase, but with the table as part of the case, since here the same words may be
    // right for one tool and wrong for another.
    struct ToolCase {
        const char* name;
        const tools::ToolTable& tool;
        std::vector<std::string> words;
        const char* read;
    };
    // In the first case the ::: makes the words a command form: "gzip" is kept as the value of
    // --jobs and also opens the command's words, and "--csv x" after it belongs to the command.
    // Without a ::: in the second case, the same "--csv x" is read as an option. The batch's table
    // instead returns such words as plain operands.
    const ToolCase cases[] = {
        {"the plan's command form takes every word from --jobs's value on", tools::planTable(),
         {"--svg", "-", "--jobs", "gzip", "-9", ":::", "a", "--csv", "x"},
         "--svg=- --jobs=gzip {gzip} {-9} {:::} {a} {--csv} {x} "},
        {"the plan's --jobs without a group is a file", tools::planTable(), {"--jobs", "list", "--csv", "x"},
         "--jobs=list --csv=x "},
        {"the plan's processors are kept for the form to check", tools::planTable(), {"--processors", "40", "5"},
         "[5] --processors=40 "},
        {"the plan's --joblog is the run's to draw", tools::planTable(), {"--joblog", "run.csv"},
         "--joblog=run.csv "},
        {"the plan takes no --results", tools::planTable(), {"--results", "out"}, "WRONG: unknown option --results"},
        {"the cluster's node timeout has its range", tools::clusterTable(), {"--node-timeout", "0"},
         "WRONG: --node-timeout needs a number from 1 to 999999999, not \"0\""},
        {"the cluster takes no --verbose", tools::clusterTable(), {"--verbose"}, "WRONG: unknown option --verbose"},
        {"the cluster's -h", tools::clusterTable(), {"1", "-h"}, "[1] HELP"},
        {"the batch's command form is its own to find", tools::batchTable(), {"0", "gzip", ":::", "a"},
         "[0] [gzip] [:::] [a] "},
    };
    for (const ToolCase& c : cases) EXPECT_EQ(readAll(c.tool, c.words), c.read) << c.name;
}

TEST(OptionUsage, PutsEachHelpInItsColumnAndJoinsAnOptionWithoutOne) {
    std::string lines = tools::optionLines(tools::batchTable());
    // Help begins 21 characters into the line: two blanks, the 13 of "--results DIR", then six
    // more blanks.
    EXPECT_NE(lines.find("  --results DIR      job N writes DIR/N.out and DIR/N.err\n"), std::string::npos) << lines;
    // With its two blanks this title takes 24 characters and runs past the column, so the help
    // moves to the next line behind 21 blanks.
    EXPECT_NE(lines.find("  --resume-failed JOBLOG\n                     as --resume, and a job"), std::string::npos)
        << lines;
    // Both names of the option share one title. At 22 characters with the indent it is just too
    // long for the column, so its help goes below as well.
    EXPECT_NE(lines.find("  --quiet, --no-status\n                     no status line on a terminal\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("  --contain[=required]\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("  -h, --help         this text"), std::string::npos) << lines;
    // Every option of the table has its line.
    const tools::ToolTable& tool = tools::batchTable();
    // Goes through the table itself, so an option added to it later is checked here without a
    // change to this test.
    for (int at = 0; at < tool.optionCount; ++at) {
        std::string title = tools::optionTitle(tools::optionRow(tool.options[at]));
        EXPECT_NE(lines.find(title), std::string::npos) << title;
    }
}

}  // namespace
