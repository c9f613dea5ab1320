// The one way a process is started on Linux: an options record that the
// caller fills in, and one call that makes the child and has it follow the
// steps of child_steps.h before it execs. CreateProcessA (held, for the
// scheduler's jobs), the tools' piped child and scheduler-cluster's Slurm
// commands all start their children by it.
#ifndef PLATFORM_PROCESS_START_H
#define PLATFORM_PROCESS_START_H

#include <csignal>
#include <sys/types.h>

namespace posix_platform {

struct HeldLaunch;

enum ChildGroup {
    GROUP_INHERITED,  // this process's group and session
    GROUP_OWN,        // a process group of its own in this session
    SESSION_OWN,      // a session of its own, which no terminal reaches
};

// Which signals the child sets back to default before it unblocks any, as
// it finds them at its start: the dispositions are read at each start, so
// that a handler installed at any time is never run in a child.
enum SignalReset {
    RESET_CAUGHT,             // caught ones; an ignored one stays ignored in the program
    RESET_CAUGHT_OR_IGNORED,  // every one that is not at its default
};

struct ProcessStart {
    const char* path = nullptr;          // found already: the child only execs it
    char* const* argv = nullptr;         // null-terminated, argv[0] first
    char* const* environment = nullptr;  // null: this process's own
    const char* directory = nullptr;     // working folder; null: this process's own
    // The descriptors the program gets as 0, 1 and 2: -1 or the same number
    // keeps this process's own; any other must be 3 or above.
    int standard[3] = {-1, -1, -1};
    // Held: the child waits before it execs until it is released (or let go
    // without running), and the start returns at once. Not held: the start
    // returns once the exec has succeeded or failed.
    bool held = false;
    ChildGroup group = GROUP_INHERITED;
    int deathSignal = SIGKILL;  // sent to the child when this process ends; 0 for none
    SignalReset reset = RESET_CAUGHT;
    // A signal to reset that came between the start and the reset is dropped
    // (this process had its own copy of it and acts on it), not delivered.
    bool dropPending = false;
    const sigset_t* mask = nullptr;  // the program's signal mask; null: none blocked
};

struct StartedProcess {
    pid_t pid = 0;
    int pidfd = -1;    // the held clone's pidfd, or -1
    int control = -1;  // a held forked child's hold socket: the release is sent, a failed exec's errno read here
    bool cloned = false;  // made by the held clone, which shares `launch` until it execs
};

// Starts the child `start` describes. A held child is made by the held clone
// on `launch`'s memory, which must stay untouched until the child has been
// reaped, or by a fork where the clone is refused; a child not held is
// forked, and `launch` may be null. Returns 0, or the errno of the failure:
// for a child not held, also that of a failed step or exec, the child then
// reaped. A held start sets `started->pid` whenever a child exists, even when
// what followed its making failed.
int startProcess(const ProcessStart& start, HeldLaunch* launch, StartedProcess* started);

}  // namespace posix_platform

#endif
