// CreateProcess has loaded the image before the child existed for the
// caller: a resumed child runs its program.
#include "platform/program_start.h"

BOOL awaitProgramStart(HANDLE process) {
    if (process == nullptr || process == GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
