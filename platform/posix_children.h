// The table of children behind the POSIX process handles, shared by the
// process operations and the code that ends children on an interrupt. Not
// part of the interface the scheduler is written against.
#ifndef PLATFORM_POSIX_CHILDREN_H
#define PLATFORM_POSIX_CHILDREN_H

#include <atomic>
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
    int pidfd;      // readable once the child has ended; open until the entry is freed
    int controlFd;  // parent's end of the hold socket; -1 once released
    std::uint32_t generation;
    bool processOpen;
    bool threadOpen;
    bool reaped;
};

constexpr int kChildCapacity = MAXIMUM_WAIT_OBJECTS;
extern ChildRecord children[kChildCapacity];

// Sends `signal` through the child's pidfd, which cannot name a reused pid.
// Async-signal-safe. Returns 0, or -1 with errno set.
inline int signalChild(const ChildRecord& record, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, record.pidfd, signal, nullptr, 0u));
}

}  // namespace posix_platform

#endif
