// Processor affinity of the scheduler and of its children.
#include "platform/linux/child_table.h"

#include <sched.h>
#include <unistd.h>

using namespace posix_platform;

namespace {

// The pid the affinity calls take for `process`: 0 for the scheduler itself.
// False when the handle is no open process handle.
bool affinityTarget(HANDLE process, pid_t* pid) {
    if (process == kCurrentProcess) {
        *pid = 0;
        return true;
    }
    ChildRecord* record = recordOf(process, KIND_PROCESS);
    if (record == nullptr) return false;
    *pid = record->pid.load();
    return true;
}

}  // namespace

BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask) {
    if (processMask == nullptr || systemMask == nullptr) return failWith(EINVAL);
    pid_t pid = 0;
    if (!affinityTarget(process, &pid)) return failWith(EBADF);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(pid, sizeof set, &set) != 0) return failWith(errno);
    DWORD_PTR mask = 0;
    for (unsigned cpu = 0; cpu < 64; ++cpu) {
        if (CPU_ISSET(cpu, &set)) mask |= DWORD_PTR{1} << cpu;
    }
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    DWORD_PTR system = 0;
    for (long cpu = 0; cpu < configured && cpu < 64; ++cpu) system |= DWORD_PTR{1} << cpu;
    *processMask = mask;
    *systemMask = system | mask;
    return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR processMask) {
    if (processMask == 0) return failWith(EINVAL);
    pid_t pid = 0;
    if (!affinityTarget(process, &pid)) return failWith(EBADF);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned cpu = 0; cpu < 64; ++cpu) {
        if ((processMask >> cpu) & 1u) CPU_SET(cpu, &set);
    }
    // Sets the affinity of the thread whose id is the process id: a held
    // child has that thread only, and exec passes its affinity on.
    if (sched_setaffinity(pid, sizeof set, &set) != 0) return failWith(errno);
    return TRUE;
}
