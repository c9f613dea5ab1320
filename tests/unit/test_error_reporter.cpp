#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "report/error_reporter.h"
#include "report/failure.h"
#include "support/child_process.h"
#include "support/output_capture.h"

namespace {

// The report as the capture reads it back from the file it caught standard
// error in. It reads in text mode, so on Windows the CR LF that a text-mode
// stream writes for "\n" is "\n" again here, on every system; a doubled CR
// would still show as "\r\n" and fail.
std::string reportFor(DWORD code, const char* operation) {
    OutputCapture capture = beginCapture(stderr);
    SetLastError(code);
    printError(operation);
    return endCapture(&capture);
}

TEST(PrintError, WritesTheSystemsTextOnAFreshLineEndingOnce) {
    EXPECT_EQ(reportFor(2, "CreateProcess"),
              std::string("\nCreateProcess failed on error 2: ") + kFileNotFoundText + "\n");
}

TEST(PrintError, ACodeWithoutTextIsUnknownAndPrintsSigned) {
    EXPECT_EQ(reportFor(0xE0001234u, "ResumeThread"),
              std::string("\nResumeThread failed on error -536866252: unknown error\n"));
}

}  // namespace

namespace {

// The tools' one line: the program, what failed and the system's text for
// the code, one line end and nothing else, whatever the code's text is.
TEST(FailureLine, SaysTheProgramWhatFailedAndTheSystemsTextOnOneLine) {
    struct Case {
        const char* name;
        report::Failure failure;
        std::string line;
    };
    const Case cases[] = {
        {"a call", report::failureOf("socketpair", 2),
         std::string("scheduler-batch: socketpair failed: ") + kFileNotFoundText + "\n"},
        {"what was being done, naming its file", report::failureOf("opening the job file jobs.txt", 2),
         std::string("scheduler-batch: opening the job file jobs.txt failed: ") + kFileNotFoundText + "\n"},
        {"a code without text", report::failureOf("ResumeThread", static_cast<int>(0xE0001234u)),
         "scheduler-batch: ResumeThread failed: unknown error\n"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(report::failed(c.failure)) << c.name;
        EXPECT_EQ(report::failureLine("scheduler-batch", c.failure), c.line) << c.name;
    }
}

// A C library call that failed without a code still fails, and says the
// system's word for a failed input or output rather than "Success".
TEST(FailureLine, AFailureWithoutACodeIsAnInputOutputError) {
    report::Failure unsaid = report::failureOf("writing the joblog", 0);
    EXPECT_TRUE(report::failed(unsaid));
    EXPECT_EQ(unsaid.code, static_cast<int>(kUnsaidIoError));
    EXPECT_EQ(report::failureText(unsaid), "writing the joblog failed: " + systemErrorText(unsaid.code));
    EXPECT_FALSE(report::failed(report::Failure{}));
}

}  // namespace
