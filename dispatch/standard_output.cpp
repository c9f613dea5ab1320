#include "dispatch/standard_output.h"

#include <cstdarg>

#include "dispatch/error_reporter.h"
#include "platform/platform.h"

namespace {

bool failed = false;

// Takes the error of the write on `stream` that has just failed, before
// anything can overwrite it, and reports it as the system's error of a
// write, once.
void noteFailure(std::FILE* stream) {
    DWORD code = lastStreamError();
    if (stream != stdout || failed) return;
    failed = true;
    SetLastError(code);
    printError("WriteFile");
}

}  // namespace

void printOutput(std::FILE* stream, const char* format, ...) {
    if (stream == stdout && failed) return;
    va_list arguments;
    va_start(arguments, format);
    int written = std::vfprintf(stream, format, arguments);
    va_end(arguments);
    if (written < 0 || std::ferror(stream)) noteFailure(stream);
}

void writeOutput(std::FILE* stream, const char* data, std::size_t size) {
    if ((stream == stdout && failed) || size == 0) return;
    if (std::fwrite(data, 1, size, stream) != size || std::ferror(stream)) noteFailure(stream);
}

// The error indicator as well as the result: a C runtime may keep the
// failure of a flush in the indicator alone (msvcrt under wine returns 0).
void flushOutput(std::FILE* stream) {
    if (stream == stdout && failed) return;
    if (std::fflush(stream) != 0 || std::ferror(stream)) noteFailure(stream);
}

bool outputFailed() { return failed; }
