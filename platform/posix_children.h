// The table of children behind the POSIX process handles, shared by the
// process operations and the code that ends children on an interrupt. Not
// part of the interface the scheduler is written against.
#ifndef PLATFORM_POSIX_CHILDREN_H
#define PLATFORM_POSIX_CHILDREN_H

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/platform.h"

namespace posix_platform {

struct ChildRecord {
    // 0: entry unused. Written last when an entry is filled and first when it
    // is freed, so that a signal handler reading it sees a complete entry.
    std::atomic<pid_t> pid;
    int pidfd;      // readable once the child has ended; open until the entry is freed;
                    // -1 where the kernel has no pidfds
    int controlFd;  // parent's end of the hold socket; -1 once the thread handle is closed
    bool released;  // the child was let go on into exec
    std::uint32_t generation;
    bool processOpen;
    bool threadOpen;
    bool reaped;
};

constexpr int kChildCapacity = MAXIMUM_WAIT_OBJECTS;
extern ChildRecord children[kChildCapacity];

// Sends `signal` to the child: through its pidfd, which cannot name a reused
// pid, or where there are no pidfds by pid, which names the child until it is
// reaped. Async-signal-safe. Returns 0, or -1 with errno set.
inline int signalChild(const ChildRecord& record, int signal) {
    if (record.pidfd >= 0) {
        long sent = syscall(SYS_pidfd_send_signal, record.pidfd, signal, nullptr, 0u);
        if (sent == 0 || errno != ENOSYS) return static_cast<int>(sent);
    }
    if (record.reaped) {
        errno = ESRCH;
        return -1;
    }
    return kill(record.pid.load(), signal);
}

}  // namespace posix_platform

#endif
