// CreateProcess has loaded the image before the child existed for the
// caller: every child that ended ran its program.
#include "platform/child_end.h"

BOOL readChildEnd(HANDLE process, ChildEnd* end) {
    if (end == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD waited = WaitForSingleObject(process, 0);
    if (waited == WAIT_FAILED) return FALSE;
    // A child that still runs has no end to tell of yet; STILL_ACTIVE, which
    // GetExitCodeProcess would give, is also an exit code a program may end with.
    if (waited != WAIT_OBJECT_0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) return FALSE;
    end->ranProgram = true;
    end->code = code;
    return TRUE;
}
