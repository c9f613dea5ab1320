// The tools' one failure: what failed and the system's code for why, carried
// as one value from the failed call to the one line that tells it:
//
//     PROGRAM: what failed: the system's text
//
// The code is saved at once after the failed call, before any cleanup can
// overwrite errno or the last error, and becomes text only here, by the one
// place that turns codes into text (errorTextOf). The scheduler's own reports
// keep their form (printError); the tools reach this one instead, never by
// setting a last error of their own.
#ifndef REPORT_FAILURE_H
#define REPORT_FAILURE_H

#include <string>

namespace report {

struct Failure {
    // errno on Linux, GetLastError's code (or _doserrno after the C library)
    // on Windows. 0 when nothing failed.
    int code = 0;
    // What failed, as the line says it: the call ("socketpair"), or what was
    // being done, in words ("opening the job file jobs.txt"). Names a file
    // or a program where the failure was about one.
    std::string what;
};

inline bool failed(const Failure& failure) { return failure.code != 0; }

// The failure of `what` with `code`. A code of 0 is a failure the C library
// did not give a reason for (a short write without errno): it is the
// system's input/output error (kUnsaidIoError), so that it still counts as
// failed and still says something.
Failure failureOf(std::string what, int code);

// The failure of `what`, a call of the platform's (CreateDirectory,
// GetProcessAffinityMask), with the calling thread's last error: call it
// first after the failed call. Linux-only code passes errno to failureOf.
Failure lastFailure(std::string what);

// The failure of `what` with the code the C library's streams leave behind
// (fopen, fwrite, fflush): errno on Linux, _doserrno on Windows.
Failure streamFailure(std::string what);

// "what failed: the system's text", on one line: the system's text without
// its line end. Where `name` is given, the text's inserts ("%1 is not a
// valid application") are filled with it.
std::string failureText(const Failure& failure, const char* name = nullptr);

// "program: what failed: the system's text" and one line end.
std::string failureLine(const char* program, const Failure& failure, const char* name = nullptr);

// Writes failureLine for the running program (the name given to
// prepareProgram) on standard error, and flushes it.
void reportFailure(const Failure& failure, const char* name = nullptr);

}  // namespace report

#endif
