/*
 * Keeps an error code and the words for what failed together as one value, and makes text of it
 * only when a line is wanted: reportFailure builds on failureLine, and that on failureText.
 */
#include "report/failure.h"

#include <cstdio>
#include <utility>

#include "platform/platform.h"
#include "platform/program_start.h"
#include "report/error_reporter.h"

namespace report {

Failure failureOf(std::string what, int code) {
    Failure failure;
    // With 0 kept here, failed() would answer false for this failure.
    failure.code = code != 0 ? code : static_cast<int>(kUnsaidIoError);
    failure.what = std::move(what);
    return failure;
}

Failure lastFailure(std::string what) {
    int code = static_cast<int>(GetLastError());
    return failureOf(std::move(what), code);
}

Failure streamFailure(std::string what) {
    int code = static_cast<int>(lastStreamError());
    return failureOf(std::move(what), code);
}

std::string failureText(const Failure& failure, const char* name) {
    // Only the system's text is cut, to 1023 bytes and the NUL; failure.what is joined to it
    // whole.
    char text[1024];
    if (name != nullptr) {
        errorTextNaming(static_cast<DWORD>(failure.code), name, text, sizeof text);
    } else {
        errorTextOf(static_cast<DWORD>(failure.code), text, sizeof text);
    }
    return failure.what + " failed: " + text;
}

std::string failureLine(const char* program, const Failure& failure, const char* name) {
    return std::string(program) + ": " + failureText(failure, name) + "\n";
}

void reportFailure(const Failure& failure, const char* name) {
    std::string line = failureLine(programName(), failure, name);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace report
