// What every child does between its making and its exec, in this order, whether
// it was forked or made by the held clone.  1. Death signal, then the parent
// check: bound to the parent first, so a parent that dies at any later step
// ends the child; one that died before the binding is caught by the check. A
// held child would otherwise wait for ever for a release only its parent can
// send. 2. The hold (held children only): wait for the release, or leave with
// 127 when let go without running. 3. Process group or session: out of the
// parent's group before the mask opens, so that a signal sent to that group, as
// a terminal's Ctrl-C is, no longer reaches the child. 3a. A contained run's
// mount namespace (contained_start.h): the child joins it, whose /proc is the
// run's PID namespace's, and since the join moves it to that namespace's root,
// changes back to the run's folder by path. 4. Signals: each
// disposition to reset goes back to default (by way of ignored when a pending
// instance is to be dropped), and only then is the mask set, so that no handler
// of the parent's can run in the child. 5. Descriptors: every one above 2
// close-on-exec, which catches any the parent inherited unmarked, then the
// three standard ones. 6. The working folder. 7. The exec. A failed step is
// reported with its errno, and the child leaves with 127; so does a child whose
// parent is gone, unreported.  Every signal is blocked from before the child is
// made until step 4.
#ifndef PLATFORM_CHILD_STEPS_H
#define PLATFORM_CHILD_STEPS_H

#include <atomic>
#include <cstdint>
#include <sys/types.h>

namespace posix_platform {

// close_range's flag that marks the descriptors close-on-exec instead of
// closing them (CLOSE_RANGE_CLOEXEC, which headers before Linux 5.11 lack).
constexpr unsigned kCloseRangeCloexec = 1u << 2;

enum HoldState : std::uint32_t { HOLD_WAIT = 0, HOLD_RUN = 1, HOLD_LEAVE = 2 };

// What the child reads, written by the parent before the child exists.
struct ChildSteps {
    const char* path;
    char* const* argv;
    char* const* environment;
    const char* directory;  // or null
    int standard[3];        // -1: kept
    pid_t parent;           // 0 in a contained run: its parent has no pid in the child's PID namespace
    int group;              // a ChildGroup
    int mountNamespace;     // joined at step 3a, or -1
    const char* namespaceFolder;  // changed to after the join
    int deathSignal;        // 0: none
    int reset;              // a SignalReset
    bool dropPending;
    std::uint64_t mask;     // the program's mask, as the kernel takes it
    // The hold: the held clone waits on this futex word; a held forked child
    // reads one byte from holdFd, after closing its copy of the parent's end,
    // holdPeer, so that the parent's close is an end of file here. Neither
    // for a child not held.
    std::atomic<std::uint32_t>* holdWord;
    int holdFd;
    int holdPeer;
    // A failed step's errno is written on reportFd (close-on-exec, so that a
    // successful exec closes it empty) and stored in `failure` (the held
    // clone's, read by the parent that shares it), each where there is one.
    int reportFd;
    std::atomic<int>* failure;
};

// Runs the steps above in the child; never returns. Makes system calls only,
// no library call, so that the held clone may run it on its parent's memory.
[[noreturn]] void runChildSteps(const ChildSteps* steps);

}  // namespace posix_platform

#endif
