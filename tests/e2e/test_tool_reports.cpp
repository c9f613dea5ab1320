// The failures that scheduler-batch, scheduler-plan and scheduler-cluster
// share, told alike: each case runs every tool and holds each one's report
// against the one line of the same words, "PROGRAM: what failed: the
// system's text", and the same status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

struct Tool {
    const char* name;
    const char* path;
};

// scheduler-cluster is built for Linux only.
std::vector<Tool> tools() {
    std::vector<Tool> all = {{"scheduler-batch", BATCH_PATH}, {"scheduler-plan", PLAN_PATH}};
    if (*CLUSTER_PATH != '\0') all.push_back({"scheduler-cluster", CLUSTER_PATH});
    return all;
}

// Each line of `err`; a text that does not end its last line has it as a
// line of its own all the same, so that a missing line end shows.
std::vector<std::string> linesOf(const std::string& err) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < err.size()) {
        std::string::size_type end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        lines.push_back(err.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The answer to --help and --version on a standard output that cannot take
// it: status 1, nothing but the one line that names standard output, the
// same words from every tool for the same fault. On /dev/full the text is
// the system's own for a full device.
TEST(ToolReports, AnAnswerThatCannotBeWrittenIsOneLineAndStatusOne) {
    for (const NamedOutputFault& f : kOutputFaults) {
        if (f.fault == OutputFault::none) continue;
        if (!canMakeOutputFault(f.fault)) {
            std::printf("not tried here, where the system has no such output: %s\n", f.name);
            continue;
        }
        for (const char* option : {"--help", "--version"}) {
            std::string firstText;
            for (const Tool& tool : tools()) {
                SCOPED_TRACE(std::string(tool.name) + " " + option + ", " + f.name);
                RunOptions options;
                options.outputFault = f.fault;
                ProgramRun run = runAsText(tool.path, {option}, options);
                EXPECT_EQ(run.status, 1) << run.err;
                const std::string lead = std::string(tool.name) + ": writing on standard output failed: ";
                ASSERT_EQ(linesOf(run.err).size(), 1u) << run.err;
                ASSERT_EQ(run.err.compare(0, lead.size(), lead), 0) << run.err;
                ASSERT_EQ(run.err.back(), '\n') << run.err;
                std::string text = run.err.substr(lead.size());
                if (firstText.empty()) firstText = text;
                EXPECT_EQ(text, firstText) << "the same words from every tool";
                if (f.fault == OutputFault::deviceFull) {
                    EXPECT_EQ(text, systemErrorText(ENOSPC) + "\n");
                }
            }
        }
    }
}

}  // namespace
