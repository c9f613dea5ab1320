// The failure of a program's standard output, told once. A report with a
// line lost would misstate the run, so the first write there that fails is
// reported, once, and nothing more is written there; whatever the output
// does, the run goes on. Each program tells of the error in its own words;
// the rule, and the taking of the error before anything can overwrite it,
// are written here for all of them.
//
// Nothing of it differs between the systems (lastStreamError does, in
// platform.h), so it has no file in platform/linux/ or platform/win32/.
#ifndef PLATFORM_OUTPUT_FAILURE_H
#define PLATFORM_OUTPUT_FAILURE_H

#include "platform/platform.h"

struct OutputFailure {
    bool failed = false;  // a write has failed and been reported: nothing more is written
};

// Takes the error of the write on standard output that has just failed; it
// must be the first call after that write, since any other may overwrite the
// error. Returns TRUE with it in `error` for the first failure, which the
// caller reports; FALSE for a later one, which has been reported already.
inline BOOL takeOutputFailure(OutputFailure* output, DWORD* error) {
    DWORD code = lastStreamError();
    if (output->failed) return FALSE;
    output->failed = true;
    *error = code;
    return TRUE;
}

#endif
