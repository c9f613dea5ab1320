// The held clone on x86-64. The child shares the scheduler's memory and runs
// while the scheduler goes on, so until it execs it makes raw system calls
// only (child_steps_linux.cpp says why). This file is built like that one,
// without sanitizers, stack protector or builtins, so that nothing in it
// becomes a call into a library.
#include "platform/linux/held_clone.h"

#include <csignal>
#include <cstdint>

using posix_platform::HeldLaunch;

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
// Every caught signal back to default in the child at the clone (Linux 5.5):
// no handler of the scheduler's can run on its memory there, whenever it was
// installed.
constexpr std::uint64_t kCloneClearSighand = 0x100000000ull;

long address(const void* pointer) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer)); }

}  // namespace

// The held child's first and only function, entered on its own stack by
// heldClone3 below: the steps every child follows (child_steps.h), on the
// hold word and exec error of `launch`. It never returns.
extern "C" [[noreturn]] __attribute__((used, visibility("hidden"))) void heldChildMain(HeldLaunch* launch) {
    posix_platform::runChildSteps(&launch->steps);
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
    args.flags = kCloneVm | kClonePidfd | kCloneChildCleartid | kCloneClearSighand;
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
