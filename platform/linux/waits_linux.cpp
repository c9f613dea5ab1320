// Waiting for the first of several children to end: one poll on a pidfd per
// child, or where the kernel has no pidfds (before Linux 5.3, or under
// valgrind) the same wait driven by SIGCHLD. A child stays waitable after its
// end, since it is reaped only when its process handle is closed.
#include "platform/linux/waits.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/batch_system.h"
#include "platform/linux/descendants.h"
#include "platform/linux/job_remains.h"

namespace {

using posix_platform::ChildRecord;

// The most descriptors a wait for children also watches.
constexpr DWORD kMostInputs = 4;

// The ends of children without a pidfd are learned from SIGCHLD: its handler
// adds to a close-on-exec eventfd that a wait polls, and every wake-up is
// followed by a scan of the waited-for children in order. The eventfd is
// drained before each scan, so an end after the scan always wakes the next
// poll. One descriptor, not a pipe's two: it is made at the first start of a
// child without a pidfd, while that start's hold socket is open, and must fit
// under a low limit of open files beside it.
int childEnds = -1;

extern "C" void noteChildEnd(int) {
    int saved = errno;
    std::uint64_t mark = 1;
    ssize_t ignored = write(childEnds, &mark, sizeof mark);
    (void)ignored;
    errno = saved;
}

// Where every child has a pidfd, the ends of processes adopted from jobs
// (which have none) are read from a signalfd with SIGCHLD blocked: a child's
// end then costs no signal's delivery, only this descriptor's readiness,
// polled with the pidfds. -1 when not watched.
int adoptedEnds = -1;

void drain(int fd) {
    char buffer[4 * sizeof(signalfd_siginfo)];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

bool hasEnded(const ChildRecord& record) {
    if (record.reaped.load()) return true;
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(record.pid.load()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno == ECHILD;
    }
    return info.si_pid != 0;
}

int remainingMilliseconds(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
    if (left < 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// How often an ended job whose remains still run is looked at again: they
// are not all this process's children, so no signal tells of their ends.
constexpr int kRemainsRecheckMilliseconds = 50;

// Whether the end of a child seen ended may be told: a job whose tree is
// being ended has ended only once nothing of it is left.
bool endMayBeTold(const ChildRecord& record) {
    return !record.endingTree || !posix_platform::jobRemainsRun(record, record.treeForced);
}

// The poll's time: until the deadline, and while an ended job's remains run,
// no longer than until their next look.
int pollMilliseconds(bool forever, const timespec& deadline, bool remainsRun) {
    int left = forever ? -1 : remainingMilliseconds(deadline);
    if (!remainsRun) return left;
    return left < 0 || left > kRemainsRecheckMilliseconds ? kRemainsRecheckMilliseconds : left;
}

// The first of `count` polled inputs that is readable or at its end:
// WAIT_OBJECT_0 with `before` and its index in `ended`; WAIT_TIMEOUT for
// none, WAIT_FAILED for one that is no descriptor.
DWORD readyInput(const pollfd* inputs, DWORD count, DWORD before, DWORD* ended) {
    for (DWORD i = 0; i < count; ++i) {
        if (inputs[i].revents == 0) continue;
        if ((inputs[i].revents & POLLNVAL) != 0) {
            posix_platform::failWith(EBADF);
            return WAIT_FAILED;
        }
        *ended = before + i;
        return WAIT_OBJECT_0;
    }
    return WAIT_TIMEOUT;
}

// Waits, until `deadline` unless `forever`, for the first of `records` to
// end: WAIT_OBJECT_0 with its index in `ended`, WAIT_TIMEOUT or WAIT_FAILED.
// The end of a process adopted from a job wakes the wait too, which reaps it
// and goes on waiting. A job whose remains still run is left out of the poll
// (its pidfd stays readable) and looked at again on a timer. Descriptors in
// `inputs` wake it too, once readable or at their end: WAIT_OBJECT_0 with
// `count` and the input's index in `ended`.
DWORD waitForFirstEnd(ChildRecord* const* records, DWORD count, const int* inputs, DWORD inputCount, bool forever,
                      const timespec& deadline, DWORD* ended) {
    bool bySignal = false;
    bool remainsRun = false;
    // Not on the stack, which a low limit keeps to a few kilobytes: only the
    // main flow waits.
    static pollfd watched[posix_platform::kChildCapacity + 1 + kMostInputs];
    for (DWORD i = 0; i < count; ++i) {
        int pidfd = records[i]->pidfd.load();
        bySignal = bySignal || pidfd < 0;
        watched[i] = pollfd{pidfd, POLLIN, 0};
    }
    nfds_t polled = count;
    if (bySignal) {
        watched[0] = pollfd{childEnds, POLLIN, 0};
        polled = 1;
    } else if (adoptedEnds >= 0) {
        watched[count] = pollfd{adoptedEnds, POLLIN, 0};
        polled = count + 1;
    }
    // The inputs come last, after the children's entries.
    nfds_t firstInput = polled;
    for (DWORD i = 0; i < inputCount; ++i) watched[polled++] = pollfd{inputs[i], POLLIN, 0};
    for (;;) {
        if (bySignal) {
            drain(childEnds);
            posix_platform::reapEndedDescendants();
            remainsRun = false;
            for (DWORD i = 0; i < count; ++i) {
                if (!hasEnded(*records[i])) continue;
                if (endMayBeTold(*records[i])) {
                    *ended = i;
                    return WAIT_OBJECT_0;
                }
                remainsRun = true;
            }
        } else if (remainsRun) {
            for (DWORD i = 0; i < count; ++i) {
                if (watched[i].fd < 0 && endMayBeTold(*records[i])) {
                    *ended = i;
                    return WAIT_OBJECT_0;
                }
            }
        }
        int ready = poll(watched, polled, pollMilliseconds(forever, deadline, remainsRun));
        if (ready < 0) {
            if (errno == EINTR) continue;
            posix_platform::failWith(errno);
            return WAIT_FAILED;
        }
        if (ready == 0) {
            if (!forever && remainingMilliseconds(deadline) == 0) return WAIT_TIMEOUT;
            continue;
        }
        // An input is told only when no child's end is, so that a job that
        // writes without pause never hides the ends; with ends known by
        // signal, each wait looks for them first, above.
        if (bySignal) {
            DWORD input = readyInput(watched + firstInput, inputCount, count, ended);
            if (input != WAIT_TIMEOUT) return input;
            continue;
        }
        // Most often the signal of the job that ended: read now, it wakes no
        // later wait. Whatever else ended is reaped with that job's reap.
        bool adoptedEnded = firstInput > count && watched[count].revents != 0;
        if (adoptedEnded) drain(adoptedEnds);
        for (DWORD i = 0; i < count; ++i) {
            if ((watched[i].revents & POLLNVAL) != 0) {
                posix_platform::failWith(EBADF);
                return WAIT_FAILED;
            }
            if (watched[i].revents == 0) continue;
            if (endMayBeTold(*records[i])) {
                *ended = i;
                return WAIT_OBJECT_0;
            }
            watched[i].fd = -1;
            watched[i].revents = 0;
            remainsRun = true;
        }
        if (adoptedEnded) posix_platform::reapEndedDescendants();
        DWORD input = readyInput(watched + firstInput, inputCount, count, ended);
        if (input != WAIT_TIMEOUT) return input;
    }
}

}  // namespace

namespace posix_platform {

void watchAdoptedEnds() {
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    if (sigprocmask(SIG_BLOCK, &childSignal, nullptr) != 0) return;
    adoptedEnds = signalfd(-1, &childSignal, SFD_CLOEXEC | SFD_NONBLOCK);
    if (adoptedEnds < 0) sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
}

int watchChildEndsBySignal() {
    if (childEnds >= 0) return 0;
    childEnds = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (childEnds < 0) return errno;
    struct sigaction action = {};
    action.sa_handler = noteChildEnd;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGCHLD, &action, nullptr) != 0) {
        int error = errno;
        close(childEnds);
        childEnds = -1;
        return error;
    }
    // The handler learns of every end from now on, adopted ones included.
    if (adoptedEnds >= 0) {
        sigset_t childSignal;
        sigemptyset(&childSignal);
        sigaddset(&childSignal, SIGCHLD);
        sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
        close(adoptedEnds);
        adoptedEnds = -1;
    }
    return 0;
}

namespace {

DWORD exitCodeFrom(const siginfo_t& info) {
    return info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                      : kExitCodeBySignal + static_cast<DWORD>(info.si_status);
}

}  // namespace

bool exitCodeOf(ChildRecord& record, DWORD* code) {
    if (record.reaped.load()) {
        *code = record.exitCode;
        return true;
    }
    siginfo_t info = {};
    int result;
    do {
        result = waitid(P_PID, static_cast<id_t>(record.pid.load()), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0) return false;
    *code = info.si_pid == 0 ? STILL_ACTIVE : exitCodeFrom(info);
    return true;
}

void reapIfEnded(ChildRecord& record, bool block) {
    if (record.reaped.load()) return;
    pid_t pid = record.pid.load();
    siginfo_t info = {};
    int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    int result;
    do {
        result = waitid(P_PID, static_cast<id_t>(pid), &info, options);
    } while (result < 0 && errno == EINTR);
    // ECHILD: someone else reaped it (SIGCHLD ignored); it is gone all the same.
    if (result < 0) {
        if (errno == ECHILD) record.reaped = true;
        return;
    }
    if (info.si_pid == 0) return;
    // A zombie keeps its pid until the reap below; from the mark on, nothing
    // sends a signal by that pid.
    record.exitCode = exitCodeFrom(info);
    record.reaped = true;
    while (waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
    }
    // What the jobs left that has ended since is reaped with each job.
    reapEndedDescendants();
}

void reapClosedChildren() {
    for (int i = 0; i < childrenInUse.load(); ++i) {
        ChildRecord& record = children[i];
        if (record.pid.load() != 0 && !record.processOpen && !record.reaped.load()) {
            reapIfEnded(record, false);
            releaseIfDone(record);
        }
    }
}

}  // namespace posix_platform

namespace {

// Waits for the first of up to `capacity` children to end, as
// WaitForMultipleObjects does.
DWORD waitForChildren(DWORD count, const HANDLE* handles, const HANDLE* inputs, DWORD inputCount,
                      DWORD milliseconds, DWORD capacity, DWORD* ended) {
    using namespace posix_platform;
    if (count + inputCount == 0 || count > capacity || (count > 0 && handles == nullptr) ||
        inputCount > kMostInputs || (inputCount > 0 && inputs == nullptr)) {
        failWith(EINVAL);
        return WAIT_FAILED;
    }
    int inputFds[kMostInputs];
    for (DWORD i = 0; i < inputCount; ++i) {
        inputFds[i] = fileDescriptorOf(inputs[i]);
        if (inputFds[i] < 0) {
            failWith(EBADF);
            return WAIT_FAILED;
        }
    }
    // Not on the stack, as the wait's own table.
    static ChildRecord* records[kChildCapacity];
    for (DWORD i = 0; i < count; ++i) {
        records[i] = recordOf(handles[i], KIND_PROCESS);
        if (records[i] == nullptr) {
            failWith(EBADF);
            return WAIT_FAILED;
        }
    }
    timespec deadline{};
    if (milliseconds != INFINITE) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u);
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    return waitForFirstEnd(records, count, inputFds, inputCount, milliseconds == INFINITE, deadline, ended);
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) {
    if (waitAll != FALSE) {
        posix_platform::failWith(EINVAL);
        return WAIT_FAILED;
    }
    DWORD ended = 0;
    DWORD result = waitForChildren(count, handles, nullptr, 0, milliseconds, MAXIMUM_WAIT_OBJECTS, &ended);
    return result == WAIT_OBJECT_0 ? WAIT_OBJECT_0 + ended : result;
}

DWORD waitForAnyChild(const HANDLE* handles, DWORD count, DWORD milliseconds, DWORD* ended) {
    if (count == 0) {
        posix_platform::failWith(EINVAL);
        return WAIT_FAILED;
    }
    return waitForChildren(count, handles, nullptr, 0, milliseconds, posix_platform::kChildCapacity, ended);
}

DWORD waitForChildOrInput(const HANDLE* handles, DWORD count, const HANDLE* inputs, DWORD inputCount,
                          DWORD milliseconds, DWORD* which) {
    return waitForChildren(count, handles, inputs, inputCount, milliseconds, posix_platform::kChildCapacity, which);
}

int maxBatchProcessors() { return posix_platform::kChildCapacity; }
