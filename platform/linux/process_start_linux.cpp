// The one process start: the record's options become the child's steps
// (child_steps.h), and the child is made by the held clone or by fork with
// every signal blocked across the making.
#include "platform/process_start.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/contained_start.h"
#include "platform/linux/held_clone.h"
#include "platform/linux/held_launch.h"

extern char** environ;

namespace posix_platform {

namespace {

// This process's id, read once; a child forked from it reads its own again.
pid_t ownPid = 0;

void forgetOwnPid() { ownPid = 0; }

pid_t processId() {
    if (ownPid == 0) {
        static bool watching = pthread_atfork(nullptr, nullptr, forgetOwnPid) == 0;
        (void)watching;
        ownPid = getpid();
    }
    return ownPid;
}

// Once clone3 has been refused, every later held child is forked.
bool cloneRefused = false;

// A standard descriptor taken from 0 to 2 could be overwritten by another's
// placing before it is read; such a request fails rather than start a child
// with other streams than asked.
bool supportedStart(const ProcessStart& start) {
    if (start.path == nullptr || start.argv == nullptr || start.argv[0] == nullptr) return false;
    for (int fd = 0; fd <= 2; ++fd) {
        int source = start.standard[fd];
        if (source < -1 || (source >= 0 && source <= 2 && source != fd)) return false;
    }
    return start.group == GROUP_INHERITED || start.group == GROUP_OWN || start.group == SESSION_OWN;
}

ChildSteps stepsOf(const ProcessStart& start) {
    ChildSteps steps = {};
    steps.path = start.path;
    steps.argv = start.argv;
    steps.environment = start.environment != nullptr ? start.environment : environ;
    steps.directory = start.directory;
    for (int fd = 0; fd <= 2; ++fd) steps.standard[fd] = start.standard[fd];
    // A contained run's children are in a PID namespace of their own, in
    // which their parent has no pid: getppid() gives 0. A parent that dies
    // before the child has set its death signal is caught by the namespace
    // instead: its keeper ends with the parent, and the kernel then ends
    // every process in it, and makes none.
    steps.mountNamespace = containedStart.mountNamespace;
    steps.namespaceFolder = containedStart.workingFolder;
    steps.parent = steps.mountNamespace >= 0 ? 0 : processId();
    steps.group = start.group;
    steps.deathSignal = start.deathSignal;
    steps.reset = start.reset;
    steps.dropPending = start.dropPending;
    // The kernel's mask is the first 64 bits of the C library's set.
    if (start.mask != nullptr) std::memcpy(&steps.mask, start.mask, sizeof steps.mask);
    steps.holdWord = nullptr;
    steps.holdFd = -1;
    steps.holdPeer = -1;
    steps.reportFd = -1;
    steps.failure = nullptr;
    return steps;
}

// Forks a child that runs `steps`, with every signal blocked across the
// fork. Returns 0 with its pid, or the errno of the failure.
int forkWithSteps(const ChildSteps& steps, pid_t* pid) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t forked = fork();
    if (forked == 0) runChildSteps(&steps);
    int error = forked < 0 ? errno : 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (forked > 0) *pid = forked;
    return error;
}

// Makes the held clone, with every signal blocked across the call. A refusal
// makes the run fork from then on.
int startCloned(HeldLaunch& launch, StartedProcess* started) {
    launch.steps.holdWord = &launch.hold;
    launch.steps.failure = &launch.execError;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int error = startHeldClone(launch, &started->pid, &started->pidfd);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error == ENOSYS || error == EPERM || error == EINVAL) cloneRefused = true;
    started->cloned = error == 0;
    return error;
}

// Forks the held child, which waits on a close-on-exec socket pair: one byte
// releases it, and a failed step sends its errno back on the same socket.
int startForkedHeld(HeldLaunch& launch, StartedProcess* started) {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errno;
    launch.steps.holdWord = nullptr;
    launch.steps.failure = nullptr;
    launch.steps.holdFd = pair[1];
    launch.steps.holdPeer = pair[0];
    launch.steps.reportFd = pair[1];
    int error = forkWithSteps(launch.steps, &started->pid);
    close(pair[1]);
    if (error != 0) {
        close(pair[0]);
        return error;
    }
    started->control = pair[0];
    return 0;
}

int startHeld(const ProcessStart& start, HeldLaunch& launch, StartedProcess* started) {
    launch.steps = stepsOf(start);
    launch.hold = HOLD_WAIT;
    launch.sharing = 1;
    launch.execError = 0;
    int error = cloneRefused ? 0 : startCloned(launch, started);
    if (cloneRefused) error = startForkedHeld(launch, started);
    return error;
}

// Forks a child that goes straight on into exec, and reads the outcome: the
// report pipe ends empty once the exec has closed the child's end.
int startDirect(const ProcessStart& start, StartedProcess* started) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    ChildSteps steps = stepsOf(start);
    steps.reportFd = report[1];
    int error = forkWithSteps(steps, &started->pid);
    close(report[1]);
    if (error == 0) {
        int failure = 0;
        ssize_t got;
        while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
        }
        if (got != 0) error = got == static_cast<ssize_t>(sizeof failure) ? failure : EIO;
    }
    close(report[0]);
    if (error != 0 && started->pid > 0) {
        while (waitpid(started->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        started->pid = 0;
    }
    return error;
}

}  // namespace

int startProcess(const ProcessStart& start, HeldLaunch* launch, StartedProcess* started) {
    *started = StartedProcess{};
    if (!supportedStart(start) || (start.held && launch == nullptr)) return EINVAL;
    return start.held ? startHeld(start, *launch, started) : startDirect(start, started);
}

}  // namespace posix_platform
