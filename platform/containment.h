// Containment: every process of a run held as one, so that nothing the run
// started outlives it, however the program that runs it ends (SIGKILL, a
// crash, the OOM killer).
//
// On Linux the run's children are created in a PID namespace of their own,
// whose first process is a small keeper bound to this process by the
// parent-death signal: when the keeper ends, the kernel ends every process of
// the namespace, set-session daemons and stopped ones included. A mount
// namespace of the keeper's holds a /proc of the new namespace, which every
// child joins before it execs, so that a child's pid and /proc/PID agree.
// This process itself stays outside both: its own pid, /proc and /proc/self
// are as before, and its children are still its own, held, pinned and waited
// for as without containment. On Windows the kill-on-close job object of the
// run (prepareSchedulerProcess) already holds every process of the run.
#ifndef PLATFORM_CONTAINMENT_H
#define PLATFORM_CONTAINMENT_H

enum ContainmentMode {
    CONTAIN_OFF,        // nothing is done
    CONTAIN_PREFERRED,  // contained where the system allows it; otherwise a reason, and the run goes on
    CONTAIN_REQUIRED,   // contained, or an error before any child is created
};

enum ContainmentKind {
    CONTAINED_NOT,             // the run is not contained: off, or the system refused it
    CONTAINED_BY_NAMESPACE,    // Linux: a PID namespace of the run's own, ended by ending its keeper
    CONTAINED_BY_JOB_OBJECT,   // Windows: the run's kill-on-close job object
};

struct Containment {
    ContainmentKind kind = CONTAINED_NOT;
    // Linux: the keeper's pid, the first process of the run's namespace; 0
    // when there is none or once it has been reaped.
    int keeper = 0;
    // Linux: this process's end of the keeper's channel; the keeper ends when
    // it closes. -1 when there is none.
    int channel = -1;
    // The errno (Linux) or system error code (Windows) of a refusal or a
    // failure, 0 when there was none.
    int error = 0;
    // The system refused containment and nothing was changed (the trial
    // failed); false for a failure after it, which a program reports as a
    // failed call rather than as a refused request.
    bool refused = false;
    // One line for the user, without a newline: why the run is not contained
    // (a refusal in CONTAIN_PREFERRED, a failure in CONTAIN_REQUIRED), or how
    // it is contained where that is not by namespace. Empty otherwise.
    char reason[200] = "";
    // With a refusal or a failure, the call that failed ("socketpair",
    // "unshare(CLONE_NEWUSER)"), which with `error` says why, after the
    // reason: "cannot contain the run: socketpair failed: <the system's
    // text>". Null otherwise.
    const char* failedCall = nullptr;
};

// Makes every child this process creates from now on part of one contained
// run. Call it once, before the first child, with a single thread, after
// prepareSchedulerProcess. Every later child is then made by the one process
// start (CreateProcessA's held start, or a start not held), which checks the
// child's parent against pid 0: the child sees its parent so. Returns 0, or
// the error code of the failure, with
// `out->reason` saying what failed:
// - CONTAIN_OFF: returns 0, kind CONTAINED_NOT, nothing changed;
// - the system refuses it (no user namespaces, a seccomp or AppArmor policy, a
//   container, an old kernel): CONTAIN_PREFERRED returns 0 with kind
//   CONTAINED_NOT and the refusal in `error` and `reason`, nothing changed;
//   CONTAIN_REQUIRED returns the refusal's code, nothing changed;
// - a failure after this process has entered its namespaces, which a check
//   made first found allowed, returns its code in either mode: the process
//   cannot leave them again.
int startContainment(ContainmentMode mode, Containment* out);

// Ends the run's processes as a whole and reaps them: ends the keeper, which
// makes the kernel end every process of the namespace, then reaps this
// process's own children and the keeper. Async-signal-safe, so that an
// interrupt may call it. Returns 0, or the error code of the failure. On
// Linux no child can be created after it: the kernel makes none in a
// namespace whose init has ended (fork fails with ENOMEM). Call it once
// every job has ended; the subreaper's own ends (an interrupt, the atexit end
// of prepareSchedulerProcess) reach the keeper as one of this process's
// children even without it.
// A no-op that returns 0 where `containment` holds no keeper (not contained,
// contained by the job object, or ended already).
int endContainment(Containment* containment);

#endif
