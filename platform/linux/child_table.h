// The table of children behind the POSIX process handles, at the bottom of the
// platform's files: what a handle names, and when an entry is free. The waits,
// the held start and the process operations build on it; the code that ends
// children on an interrupt reads it.
#ifndef PLATFORM_CHILD_TABLE_H
#define PLATFORM_CHILD_TABLE_H

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/linux/error_text.h"
#include "platform/linux/held_launch.h"
#include "platform/platform.h"

namespace posix_platform {

struct ChildRecord {
    // The interrupt handler reads pid, pidfd and reaped at any instruction of
    // the main flow, so they are lock-free atomics.
    //
    // 0: entry unused. Written last when an entry is filled and first when it
    // is freed, so that a signal handler reading it sees a complete entry.
    std::atomic<pid_t> pid;
    // Readable once the child has ended; open until the entry is freed; -1
    // where the kernel has no pidfds.
    std::atomic<int> pidfd;
    // Set while the child is a zombie, before it is reaped: from then on its
    // pid may not be signalled, since a reap can free it for reuse at once.
    std::atomic<bool> reaped;
    int controlFd;  // forked child: parent's end of the hold socket; -1 once the thread handle is closed
    bool cloned;    // made by the held clone, which shares this process's memory until it execs
    bool released;  // the child was let go on into exec
    std::uint32_t generation;
    bool processOpen;
    bool threadOpen;
    DWORD exitCode;  // as GetExitCodeProcess reports it; read once `reaped` is set
    // Set once the child's whole tree is being ended (endJobTree): from then
    // on its end is told only when nothing it started is left (job_remains.h),
    // and its zombie is kept until then, so that its pid still names its
    // group. `treeForced`: SIGKILL was sent, and goes to each remain found.
    bool endingTree;
    bool treeForced;
    unsigned long long startTicks;  // the child's start, in clock ticks since boot; 0 where unknown
    // What the child reads before exec; untouched until the child is reaped.
    // Allocated for the entry's first child and kept for each later one:
    // a cloned child reads it until its end, and an entry is reused only
    // after that. Null while the entry has never held a child.
    HeldLaunch* launch;
};

static_assert(std::atomic<pid_t>::is_always_lock_free, "an interrupt handler reads the pid");
static_assert(std::atomic<int>::is_always_lock_free, "an interrupt handler reads the pidfd");
static_assert(std::atomic<bool>::is_always_lock_free, "an interrupt handler reads whether it was reaped");

// A child for each processor of a batch as large as a default cpu_set_t
// names. Entries are taken lowest first, and no entry at or above
// `childrenInUse` has ever held a child: every walk of the table stops
// there, so that a run of few jobs touches few entries. It only grows, and
// grows before the entry it adds is filled, so that an interrupt handler
// walking up to it sees every child.
constexpr int kChildCapacity = 1024;
extern ChildRecord children[kChildCapacity];
extern std::atomic<int> childrenInUse;

// Sends `signal` to the child: through its pidfd, which cannot name a reused
// pid, or where there are no pidfds by pid, which names the child until it is
// marked reaped. Async-signal-safe. Returns 0, or -1 with errno set.
inline int signalChild(const ChildRecord& record, int signal) {
    int pidfd = record.pidfd.load();
    if (pidfd >= 0) {
        long sent = syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u);
        if (sent == 0 || errno != ENOSYS) return static_cast<int>(sent);
    }
    if (record.reaped.load()) {
        errno = ESRCH;
        return -1;
    }
    return kill(record.pid.load(), signal);
}

// The pseudo handle of the calling process, as on Windows.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

enum HandleKind : std::uintptr_t { KIND_PROCESS = 0, KIND_THREAD = 1 };

HANDLE makeHandle(int index, HandleKind kind);

// A file handle names a descriptor: the top bit set, the descriptor below it,
// so that no process or thread handle can be mistaken for one.
HANDLE makeFileHandle(int fd);

// The descriptor a file handle names, or -1 when it is none.
int fileDescriptorOf(HANDLE handle);

// An exit code that says a signal ended the child: this plus its number.
constexpr DWORD kExitCodeBySignal = 0x80000000u;

// The record a handle names, or null when the handle is not an open handle of
// that kind.
ChildRecord* recordOf(HANDLE handle, HandleKind kind);

// An entry with no child, or -1 when all are taken.
int freeRecordIndex();

// Frees the entry once nothing refers to its child any more.
void releaseIfDone(ChildRecord& record);

}  // namespace posix_platform

#endif
