// The held clone on x86-64. The child shares the scheduler's memory and runs
// while the scheduler goes on, so until it execs it makes raw system calls
// only: errno and every other thread-local of the C library live in the
// scheduler's memory, as do its locks. This file is built without sanitizers,
// stack protector or builtins, so that nothing in it becomes a call into a
// library; `objdump -d` of heldChildMain shows no call but the system calls.
#include "platform/held_clone.h"

#include <csignal>
#include <cstdint>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

using posix_platform::HeldLaunch;
using posix_platform::kCloseRangeCloexec;
using posix_platform::KernelSigaction;

namespace {

// clone3's argument, as far as its first version goes.
struct CloneArgs {
    std::uint64_t flags;
    std::uint64_t pidfd;
    std::uint64_t childTid;
    std::uint64_t parentTid;
    std::uint64_t exitSignal;
    std::uint64_t stack;
    std::uint64_t stackSize;
    std::uint64_t tls;
};

constexpr std::uint64_t kCloneVm = 0x100;
constexpr std::uint64_t kClonePidfd = 0x1000;
constexpr std::uint64_t kCloneChildCleartid = 0x200000;
constexpr long kCloneNewns = 0x00020000;
constexpr long kCloseRange = 436;  // x86-64's number, whatever the headers know

long call0(long number) {
    long result;
    asm volatile("syscall" : "=a"(result) : "a"(number) : "rcx", "r11", "memory");
    return result;
}

long call1(long number, long a) {
    long result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a) : "rcx", "r11", "memory");
    return result;
}

long call2(long number, long a, long b) {
    long result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b) : "rcx", "r11", "memory");
    return result;
}

long call3(long number, long a, long b, long c) {
    long result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}

long call4(long number, long a, long b, long c, long d) {
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                 : "rcx", "r11", "memory");
    return result;
}

long address(const void* pointer) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer)); }

[[noreturn]] void leave(int status) {
    for (;;) call1(SYS_exit_group, status);
}

}  // namespace

// The held child's first and only function, entered on its own stack by
// heldClone3 below. It never returns.
extern "C" [[noreturn]] __attribute__((used, visibility("hidden"))) void heldChildMain(HeldLaunch* launch) {
    // Bound to the parent first: a parent that dies while the child waits
    // below would otherwise leave it waiting for ever, since only the parent
    // can wake it. A parent that died before the call is caught by the check.
    call2(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (call0(SYS_getppid) != launch->parent) leave(127);

    // Every signal is blocked from before the clone, so none can run a
    // handler of the scheduler's on the scheduler's memory meanwhile.
    std::uint32_t state;
    while ((state = launch->hold.load(std::memory_order_acquire)) == posix_platform::HOLD_WAIT) {
        call4(SYS_futex, address(&launch->hold), FUTEX_WAIT_PRIVATE, posix_platform::HOLD_WAIT, 0);
    }
    if (state != posix_platform::HOLD_RUN) leave(127);

    // Out of the scheduler's process group first: from here on a signal sent
    // to the group, as a terminal's Ctrl-C is, no longer reaches this child.
    if (launch->newSession) call0(SYS_setsid);

    // A contained run's child joins the keeper's mount namespace, whose /proc
    // is its PID namespace's. The join moves it to that namespace's root, so
    // it changes back to the run's folder, by path in the copy. A failure is
    // the start's, as a failed exec's is.
    if (launch->mountNamespace >= 0) {
        long joined = call2(SYS_setns, launch->mountNamespace, kCloneNewns);
        if (joined == 0) joined = call1(SYS_chdir, address(launch->workingFolder));
        if (joined != 0) {
            launch->execError.store(static_cast<int>(-joined), std::memory_order_release);
            leave(127);
        }
    }

    // A signal that came to the group during the hold is pending here,
    // blocked, even one the scheduler ignores; the scheduler has had its own
    // copy of it. Setting a signal to be ignored discards a pending instance,
    // blocked or not, so each goes to ignored before it goes back to default.
    // Dispositions go back to default before the mask is emptied, so that no
    // handler of the scheduler's can run in this child at all.
    KernelSigaction ignored;
    ignored.handler = reinterpret_cast<void*>(std::uintptr_t{1});  // SIG_IGN
    ignored.flags = 0;
    ignored.restorer = nullptr;
    ignored.mask = 0;
    KernelSigaction byDefault = ignored;
    byDefault.handler = nullptr;  // SIG_DFL
    for (int i = 0; i < launch->resetCount; ++i) {
        call4(SYS_rt_sigaction, launch->resetSignals[i], address(&ignored), 0,
              static_cast<long>(sizeof ignored.mask));
        call4(SYS_rt_sigaction, launch->resetSignals[i], address(&byDefault), 0,
              static_cast<long>(sizeof byDefault.mask));
    }
    std::uint64_t none = 0;
    call4(SYS_rt_sigprocmask, SIG_SETMASK, address(&none), 0, static_cast<long>(sizeof none));

    // Every descriptor of the scheduler is close-on-exec; this also catches
    // any it inherited unmarked. A kernel that has no close_range refuses it,
    // which is no harm.
    call3(kCloseRange, 3, ~0u, kCloseRangeCloexec);

    for (int fd = 0; fd <= 2; ++fd) {
        if (launch->standard[fd] >= 0) call2(SYS_dup2, launch->standard[fd], fd);
    }

    // The parent waits for the exec's outcome: a successful exec clears
    // `sharing` as it drops this memory; a failed one leaves its errno here
    // first, and the end clears `sharing` after it.
    long result = call3(SYS_execve, address(launch->path), address(launch->argv), address(launch->environment));
    launch->execError.store(static_cast<int>(-result), std::memory_order_release);
    leave(127);
}

// long heldClone3(CloneArgs* args, unsigned long size, HeldLaunch* launch):
// clone3 returns the child's pid (or -errno) in the parent, and 0 in the
// child, which starts on the stack the arguments name and enters
// heldChildMain with `launch`; r8 carries it across the call, which keeps
// every register but rax, rcx and r11. The child's frame ends there: a zero
// frame pointer, and nothing to return to.
extern "C" long heldClone3(CloneArgs* args, unsigned long size, HeldLaunch* launch);
asm(R"(
    .text
    .p2align 4
    .globl heldClone3
    .hidden heldClone3
    .type heldClone3, @function
heldClone3:
    movq %rdx, %r8
    movl $435, %eax
    syscall
    testq %rax, %rax
    jnz 1f
    xorl %ebp, %ebp
    movq %r8, %rdi
    call heldChildMain
    ud2
1:
    ret
    .size heldClone3, .-heldClone3
)");

namespace posix_platform {

int startHeldClone(HeldLaunch& launch, pid_t* pid, int* pidfd) {
    int descriptor = -1;
    CloneArgs args;
    args.flags = kCloneVm | kClonePidfd | kCloneChildCleartid;
    args.pidfd = static_cast<std::uint64_t>(address(&descriptor));
    args.childTid = static_cast<std::uint64_t>(address(&launch.sharing));
    args.parentTid = 0;
    args.exitSignal = static_cast<std::uint64_t>(SIGCHLD);
    args.stack = static_cast<std::uint64_t>(address(launch.stack));
    args.stackSize = sizeof launch.stack;
    args.tls = 0;
    long result = heldClone3(&args, sizeof args, &launch);
    if (result < 0) return static_cast<int>(-result);
    *pid = static_cast<pid_t>(result);
    *pidfd = descriptor;
    return 0;
}

}  // namespace posix_platform
