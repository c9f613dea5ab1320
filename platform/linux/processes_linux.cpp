// The Win32 operations on process and thread handles that are neither the
// held start's nor the waits': the top of the platform's files, built on the
// child table, the waits and the held start below it.
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "platform/linux/child_table.h"
#include "platform/linux/held_start.h"
#include "platform/linux/waits.h"

using namespace posix_platform;

HANDLE GetCurrentProcess() { return kCurrentProcess; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    (void)exitCode;  // a killed child's status is never read
    ChildRecord* record = recordOf(process, KIND_PROCESS);
    if (record == nullptr) return failWith(EBADF);
    if (record->reaped.load()) return failWith(ESRCH);
    if (signalChild(*record, SIGKILL) != 0) return failWith(errno);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    ChildRecord* record = recordOf(process, KIND_PROCESS);
    if (record == nullptr || exitCode == nullptr) return failWith(record == nullptr ? EBADF : EINVAL);
    // Read, not reaped: the zombie keeps its pid from being taken while the
    // handle that names it is open.
    if (!exitCodeOf(*record, exitCode)) return failWith(errno);
    return TRUE;
}

HANDLE GetStdHandle(DWORD which) {
    if (which == STD_INPUT_HANDLE) return makeFileHandle(0);
    if (which == STD_OUTPUT_HANDLE) return makeFileHandle(1);
    if (which == STD_ERROR_HANDLE) return makeFileHandle(2);
    failWith(EINVAL);
    return reinterpret_cast<HANDLE>(~std::uintptr_t{0});  // INVALID_HANDLE_VALUE
}

BOOL CloseHandle(HANDLE object) {
    if (object == kCurrentProcess) return TRUE;
    int fd = fileDescriptorOf(object);
    if (fd >= 0) return close(fd) == 0 ? TRUE : failWith(errno);
    if (ChildRecord* record = recordOf(object, KIND_THREAD)) {
        // A child never released leaves here without running the job program.
        discardHold(*record);
        record->threadOpen = false;
        releaseIfDone(*record);
        return TRUE;
    }
    if (ChildRecord* record = recordOf(object, KIND_PROCESS)) {
        record->processOpen = false;
        reapIfEnded(*record, false);
        releaseIfDone(*record);
        return TRUE;
    }
    return failWith(EBADF);
}
