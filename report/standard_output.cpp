#include "report/standard_output.h"

#include <cstdarg>

#include "platform/output_failure.h"
#include "report/error_reporter.h"

namespace {

OutputFailure standardOutput;

// Reports the write on `stream` that has just failed, if it is the first on
// standard output, as the system's error of a write.
void noteFailure(std::FILE* stream) {
    DWORD code = 0;
    if (stream != stdout || !takeOutputFailure(&standardOutput, &code)) return;
    printErrorCode("WriteFile", static_cast<int>(code));
}

}  // namespace

void printOutput(std::FILE* stream, const char* format, ...) {
    if (stream == stdout && standardOutput.failed) return;
    va_list arguments;
    va_start(arguments, format);
    int written = std::vfprintf(stream, format, arguments);
    va_end(arguments);
    if (written < 0 || std::ferror(stream)) noteFailure(stream);
}

void writeOutput(std::FILE* stream, const char* data, std::size_t size) {
    if ((stream == stdout && standardOutput.failed) || size == 0) return;
    if (std::fwrite(data, 1, size, stream) != size || std::ferror(stream)) noteFailure(stream);
}

// The error indicator as well as the result: a C runtime may keep the
// failure of a flush in the indicator alone (msvcrt under wine returns 0).
void flushOutput(std::FILE* stream) {
    if (stream == stdout && standardOutput.failed) return;
    if (std::fflush(stream) != 0 || std::ferror(stream)) noteFailure(stream);
}

bool outputFailed() { return standardOutput.failed; }
