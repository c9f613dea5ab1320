#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "diag/error_reporter.h"
#include "platform/platform.h"
#include "support/child_process.h"

namespace {

std::string reportFor(DWORD code, const char* operation) {
    ::testing::internal::CaptureStderr();
    SetLastError(code);
    printError(operation);
    return ::testing::internal::GetCapturedStderr();
}

TEST(PrintError, WritesTheSystemsTextOnAFreshLineEndingOnce) {
    EXPECT_EQ(reportFor(2, "CreateProcess"),
              std::string("\nCreateProcess failed on error 2: ") + kFileNotFoundText + kLineEnd);
}

TEST(PrintError, ACodeWithoutTextIsUnknownAndPrintsSigned) {
    EXPECT_EQ(reportFor(0xE0001234u, "ResumeThread"),
              std::string("\nResumeThread failed on error -536866252: unknown error") + kLineEnd);
}

}  // namespace
