#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "report/error_reporter.h"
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
