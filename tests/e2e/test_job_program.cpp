// The job program's command line, run as the built program: --help answers
// on standard output with status 0, and everything else keeps its old
// answer, since the scheduler gives it any duration text as its argument.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

const char* const kHelpTail =
    "  SECONDS\n"
    "Where: SECONDS is how long it keeps one processor busy; 0, a negative number or\n"
    "       one that is not a number ends it at once\n";
const char* const kUsageTail = "  SECONDS\n";

struct JobProgramCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* outTail;  // standard output is "usage: NAME" and this; null: nothing
    const char* errTail;  // the same for standard error
};

const JobProgramCase kCases[] = {
    {"--help", {"--help"}, 0, kHelpTail, nullptr},
    {"no argument", {}, 2, nullptr, kUsageTail},
    {"two durations", {"1", "2"}, 2, nullptr, kUsageTail},
    {"--help and a duration", {"--help", "1"}, 2, nullptr, kUsageTail},
    // Any other word is a duration that reads as 0, as before.
    {"-h", {"-h"}, 0, nullptr, nullptr},
    {"--HELP", {"--HELP"}, 0, nullptr, nullptr},
    {"--help=1", {"--help=1"}, 0, nullptr, nullptr},
    {"zero", {"0"}, 0, nullptr, nullptr},
    {"a negative duration", {"-5"}, 0, nullptr, nullptr},
};

// `text` is "usage: ", a program's name, then `tail`; or empty for a null tail.
void expectUsage(const std::string& text, const char* tail, const char* stream) {
    if (tail == nullptr) {
        EXPECT_EQ(text, "") << stream;
        return;
    }
    std::string ending(tail);
    EXPECT_EQ(text.rfind("usage: ", 0), 0u) << stream << ": " << text;
    ASSERT_GE(text.size(), ending.size()) << stream << ": " << text;
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << stream << ": " << text;
    EXPECT_EQ(text.find('\n'), text.find("  SECONDS\n") + 9) << stream << ": the name is one line: " << text;
}

TEST(JobProgram, AnswersItsCommandLine) {
    for (const JobProgramCase& c : kCases) {
        SCOPED_TRACE(c.name);
        ProgramRun result = runAsText(JOB_PROGRAM_PATH, c.arguments, RunOptions{});
        EXPECT_EQ(result.status, c.status) << result.err;
        expectUsage(result.out, c.outTail, "standard output");
        expectUsage(result.err, c.errTail, "standard error");
    }
}

// --help on a standard output that cannot take it fails in one line that
// names what failed and the system's reason, with status 1, as the tools do.
TEST(JobProgram, HelpOnAnOutputThatCannotBeWrittenFailsInOneLine) {
    const std::string said = "busyWork_64.exe: writing on standard output failed: ";
    for (const NamedOutputFault& c : kOutputFaults) {
        SCOPED_TRACE(c.name);
        if (!canMakeOutputFault(c.fault)) {
            std::printf("not tried here, where the system has no such output: %s\n", c.name);
            continue;
        }
        RunOptions options;
        options.outputFault = c.fault;
        ProgramRun result = runAsText(JOB_PROGRAM_PATH, {"--help"}, options);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_EQ(result.err.rfind(said, 0), 0u) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        std::string reason = result.err.substr(said.size(), result.err.size() - said.size() - 1);
        EXPECT_NE(reason, "") << result.err;
        EXPECT_NE(reason, systemErrorText(0)) << "the reason is the failed write's: " << result.err;
    }
}

}  // namespace
