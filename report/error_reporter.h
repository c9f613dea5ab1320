// Reports a failed system call on standard error with the system's own text.
#ifndef REPORT_ERROR_REPORTER_H
#define REPORT_ERROR_REPORTER_H

#include <cstddef>

#include "platform/platform.h"

// Writes "\n<operationName> failed on error <code>: <text>" and one line end,
// for the calling thread's last error. Must be the first call after the failed
// one, so that nothing overwrites the error code first.
void printError(const char* operationName);

// The same for the error `code` (GetLastError's on Windows, errno on Linux),
// saved by whoever made the failed call.
void printErrorCode(const char* operationName, int code);

// The system's text for error `code`, without its line end, cut to fit
// `size` bytes with the terminating NUL: the one place where an error code
// becomes text.
void errorTextOf(DWORD code, char* buffer, std::size_t size);

// As errorTextOf, with the inserts of the system's text ("%1 is not a
// valid application") filled with `name`, the program the failed call was
// about, for the tools' reports (report/failure.h). The scheduler's reports
// leave the inserts as the system wrote them.
void errorTextNaming(DWORD code, const char* name, char* buffer, std::size_t size);

#endif
