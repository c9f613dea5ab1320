// The steps of child_steps.h, in their order. The held clone runs them on its
// parent's memory while the parent goes on, so they make system calls only:
// errno and every other thread-local of the C library live in the parent's
// memory, as do its locks. This file is built without sanitizers, stack
// protector or builtins, so that nothing in it becomes a call into a library;
// `objdump -d` of runChildSteps shows no call but systemCall.
#include "platform/linux/child_steps.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <linux/futex.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "platform/process_start.h"
#include "platform/linux/system_call.h"

namespace posix_platform {

namespace {

// struct sigaction as the kernel takes it (rt_sigaction with an 8-byte mask).
struct KernelSigaction {
    void* handler;
    unsigned long flags;
    void* restorer;
    std::uint64_t mask;
};

constexpr long kMaskSize = sizeof(std::uint64_t);
constexpr int kLastSignal = 64;
const std::uintptr_t kIgnored = 1;  // SIG_IGN

long address(const void* pointer) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer)); }

[[noreturn]] void leave() {
    for (;;) systemCall(SYS_exit_group, 127);
}

[[noreturn]] void fail(const ChildSteps* steps, long result) {
    int error = static_cast<int>(-result);
    if (steps->failure != nullptr) steps->failure->store(error, std::memory_order_release);
    if (steps->reportFd >= 0) {
        while (systemCall(SYS_write, steps->reportFd, address(&error), sizeof error) == -EINTR) {
        }
    }
    leave();
}

// Step 2. End of file on the hold socket: the parent closed the thread
// handle without resuming, or died; the job must not run.
void awaitRelease(const ChildSteps* steps) {
    if (steps->holdWord != nullptr) {
        std::uint32_t state;
        while ((state = steps->holdWord->load(std::memory_order_acquire)) == HOLD_WAIT) {
            systemCall(SYS_futex, address(steps->holdWord), FUTEX_WAIT_PRIVATE, HOLD_WAIT, 0);
        }
        if (state != HOLD_RUN) leave();
    } else if (steps->holdFd >= 0) {
        systemCall(SYS_close, steps->holdPeer);
        char go = 0;
        long got;
        while ((got = systemCall(SYS_read, steps->holdFd, address(&go), 1)) == -EINTR) {
        }
        if (got != 1) leave();
    }
}

// Step 4. The dispositions are this child's own copy, read as they are now.
// Setting a signal to be ignored discards a pending instance, blocked or not,
// even one that was ignored already.
// Only what is pending is dropped, so that a child that nothing reached
// makes one call per signal: the read.
void resetSignals(const ChildSteps* steps) {
    KernelSigaction ignored = {};
    ignored.handler = reinterpret_cast<void*>(kIgnored);
    KernelSigaction byDefault = {};
    std::uint64_t pending = 0;
    if (steps->dropPending) systemCall(SYS_rt_sigpending, address(&pending), kMaskSize);
    for (int signal = 1; signal <= kLastSignal; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        KernelSigaction current = {};
        if (systemCall(SYS_rt_sigaction, signal, 0, address(&current), kMaskSize) != 0) continue;
        bool isIgnored = reinterpret_cast<std::uintptr_t>(current.handler) == kIgnored;
        bool keepIgnored = isIgnored && steps->reset != RESET_CAUGHT_OR_IGNORED;
        bool drop = ((pending >> (signal - 1)) & 1u) != 0;
        if (drop) systemCall(SYS_rt_sigaction, signal, address(&ignored), 0, kMaskSize);
        if (keepIgnored || (current.handler == nullptr && !drop)) continue;
        systemCall(SYS_rt_sigaction, signal, address(&byDefault), 0, kMaskSize);
    }
    systemCall(SYS_rt_sigprocmask, SIG_SETMASK, address(&steps->mask), 0, kMaskSize);
}

// Step 5. A kernel without close_range (before 5.11 for this flag) refuses
// it, which is no harm: every descriptor the parent makes is close-on-exec.
long placeDescriptors(const ChildSteps* steps) {
    systemCall(SYS_close_range, 3, ~0u, kCloseRangeCloexec);
    for (int fd = 0; fd <= 2; ++fd) {
        int source = steps->standard[fd];
        if (source < 0 || source == fd) continue;
        long result = systemCall(SYS_dup2, source, fd);
        if (result < 0) return result;
    }
    return 0;
}

}  // namespace

void runChildSteps(const ChildSteps* steps) {
    // 1.
    if (steps->deathSignal != 0) {
        long result = systemCall(SYS_prctl, PR_SET_PDEATHSIG, steps->deathSignal);
        if (result < 0) fail(steps, result);
    }
    if (systemCall(SYS_getppid) != steps->parent) leave();
    // 2.
    awaitRelease(steps);
    // 3.
    long result = 0;
    if (steps->group == SESSION_OWN) result = systemCall(SYS_setsid);
    if (steps->group == GROUP_OWN) result = systemCall(SYS_setpgid, 0, 0);
    if (result < 0) fail(steps, result);
    // 3a.
    if (steps->mountNamespace >= 0) {
        result = systemCall(SYS_setns, steps->mountNamespace, CLONE_NEWNS);
        if (result == 0) result = systemCall(SYS_chdir, address(steps->namespaceFolder));
        if (result < 0) fail(steps, result);
    }
    // 4.
    resetSignals(steps);
    // 5.
    result = placeDescriptors(steps);
    if (result < 0) fail(steps, result);
    // 6.
    if (steps->directory != nullptr) {
        result = systemCall(SYS_chdir, address(steps->directory));
        if (result < 0) fail(steps, result);
    }
    // 7. A successful exec closes reportFd and drops the parent's memory,
    // which clears the held clone's `sharing`; a failed one reports first.
    result = systemCall(SYS_execve, address(steps->path), address(steps->argv), address(steps->environment));
    fail(steps, result);
}

}  // namespace posix_platform
