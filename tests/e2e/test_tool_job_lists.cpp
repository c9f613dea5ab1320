// The three tools read one job list by one loader: the same input gives each
// of them the same line about what is wrong with it, with its own name in
// front, and the same status. A file that cannot be opened at all is
// test_tool_reports.cpp's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/joblog_history.h"
#include "support/child_process.h"
#include "support/program_folder.h"

namespace fs = std::filesystem;

namespace {

struct Tool {
    const char* name;
    std::string path;  // empty: not built on this system
    // Its command line for the job file (`@list`) and, when not empty, the
    // joblog of --history (`@history`); empty when it has no --history.
    std::vector<std::string> withList;
    std::vector<std::string> withHistory;
};

std::vector<Tool> tools() {
    return {
        {"scheduler-batch", BATCH_PATH, {"0", "@list"}, {"--history", "@history", "0", "@list"}},
        {"scheduler-plan", PLAN_PATH, {"--jobs", "@list"}, {"--jobs", "@list", "--history", "@history"}},
        {"scheduler-cluster", CLUSTER_PATH, {"--jobs", "@list", "0"}, {}},
    };
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The first line of `text`, its line end included; all of it when it has
// none.
std::string firstLine(const std::string& text) {
    std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end + 1);
}

TEST(ToolJobLists, EveryToolSaysTheSameOfTheSameList) {
    struct Case {
        const char* name;
        std::string list;     // the job file's text
        std::string history;  // the joblog of --history; empty: the case is of the list alone
        int status;
        std::string line;     // the first line on standard error, after "PROGRAM: "; @ for the folder
        bool firstLineOnly;   // the tool goes on after the line, and says more
    };
    const std::string torn = std::string(kBatchJoblogHeader);
    const Case cases[] = {
        {"a malformed estimate", "1 exit 0\nx exit 0\n", "", 2,
         "@list:2: the estimate \"x\" is not a number of seconds (up to three decimals) or -\n", false},
        {"a NUL byte", std::string("1 exit 0\n2 a\0b\n", 15), "", 2, "@list:2: a NUL byte\n", false},
        {"an estimate beyond a year", "31536000.5 exit 0\n", "", 2,
         "@list:1: the estimate \"31536000.5\" is beyond the ceiling of 31536000 s (a year)\n", false},
        {"a malformed joblog of --history", "0 exit 0\n", "job,command\n1\n", 2,
         "@history:1: the header is not a joblog's\n", false},
        {"a torn joblog of --history", "0 exit 0\n", torn, 0,
         "@history:1: the last line has no line end, so it counts as never written\n", true},
    };
    fs::path folder = makeProgramFolder({}).path;
    auto expand = [&](std::string text) {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) {
            text.replace(at, 1, (folder / "").string());
        }
        return text;
    };
    // Inside an allocation as far as scheduler-cluster can tell: it reads
    // its job file before it asks Slurm anything.
    bool cluster = !std::string(CLUSTER_PATH).empty();
    if (cluster) setEnvironmentVariable("SLURM_JOB_ID", "12345");
    for (const Case& c : cases) {
        fs::remove(folder / "list");
        fs::remove(folder / "history");
        writeFile(folder / "list", c.list);
        if (!c.history.empty()) writeFile(folder / "history", c.history);
        for (const Tool& tool : tools()) {
            const std::vector<std::string>& form = c.history.empty() ? tool.withList : tool.withHistory;
            if (tool.path.empty() || form.empty()) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + tool.name);
            std::vector<std::string> arguments;
            for (const std::string& argument : form) arguments.push_back(expand(argument));
            ProgramRun run = runAsText(tool.path, arguments, RunOptions{});
            std::string expected = std::string(tool.name) + ": " + expand(c.line);
            EXPECT_EQ(c.firstLineOnly ? firstLine(run.err) : run.err, expected);
            if (c.status != 0) {
                EXPECT_EQ(run.status, c.status);
            }
        }
    }
    if (cluster) setEnvironmentVariable("SLURM_JOB_ID", "");
    fs::remove_all(folder);
}

}  // namespace
