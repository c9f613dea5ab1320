#include "diag/standard_output.h"

#include <cstdarg>
#include <cstdio>

#include "diag/error_reporter.h"
#include "platform/platform.h"

namespace {

bool failed = false;

// Takes the error of the write that has just failed, before anything can
// overwrite it, and reports it as the system's error of a write.
void noteFailure() {
    DWORD code = lastStreamError();
    if (failed) return;
    failed = true;
    SetLastError(code);
    printError("WriteFile");
}

}  // namespace

void printOutput(const char* format, ...) {
    if (failed) return;
    va_list arguments;
    va_start(arguments, format);
    int written = std::vprintf(format, arguments);
    va_end(arguments);
    if (written < 0 || std::ferror(stdout)) noteFailure();
}

void writeOutput(const char* data, std::size_t size) {
    if (failed || size == 0) return;
    if (std::fwrite(data, 1, size, stdout) != size || std::ferror(stdout)) noteFailure();
}

// The error indicator as well as the result: a C runtime may keep the
// failure of a flush in the indicator alone (msvcrt under wine returns 0).
void flushOutput() {
    if (failed) return;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) noteFailure();
}

bool outputFailed() { return failed; }
