// A piped child on Linux: started by the platform's one process start with
// the write end of a close-on-exec pipe as its standard output, bound to this
// process by a parent-death signal, and sent every interrupt this process
// gets while it runs.
#include "tools/piped_child.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/interrupts.h"
#include "platform/process_start.h"
#include "platform/program_paths.h"
#include "tools/exit_status.h"

namespace tools {

namespace {

// The child that interrupts go to: set while it can be signalled, that is
// from its fork until it has been reaped, and cleared, with the interrupts
// blocked, before the reap frees its pid for reuse. 0 when there is none.
std::atomic<pid_t> relayedChild{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");
// The first interrupt passed on to the child, 0 for none.
volatile std::sig_atomic_t passedOn = 0;
// Which interrupts are caught here: those not ignored when this program
// started, which stay ignored, here and in the child.
bool caught[NSIG] = {};
bool relayInstalled = false;

ToolError failed(const char* call, int code) { return ToolError{code, call}; }

// Passes the interrupt on to the child, whose end then ends this program's
// run; with no child, ends this program at once as if it were not caught.
extern "C" void passOnInterrupt(int signal) {
    int savedErrno = errno;
    pid_t pid = relayedChild.load();
    if (pid > 0) {
        kill(pid, signal);
        if (passedOn == 0) passedOn = signal;
        errno = savedErrno;
        return;
    }
    endByInterrupt(signal);
}

int installRelay() {
    if (relayInstalled) return 0;
    struct sigaction relay = {};
    relay.sa_handler = passOnInterrupt;
    // Restarted, a read, a wait or a write of the run's output goes on until
    // the child's end, which the interrupt brings about.
    relay.sa_flags = SA_RESTART;
    sigemptyset(&relay.sa_mask);
    posix_platform::addInterrupts(&relay.sa_mask);
    posix_platform::InterruptSet interrupts = posix_platform::interruptSignals();
    for (int i = 0; i < interrupts.count; ++i) {
        int signal = interrupts.signals[i];
        // SIGPIPE comes of this program's own write to a reader gone, not
        // from outside: it ends this program at once, by default, and the
        // death signal then ends the child.
        if (signal == SIGPIPE) continue;
        struct sigaction inherited = {};
        if (sigaction(signal, nullptr, &inherited) != 0) return errno;
        if (inherited.sa_handler == SIG_IGN) continue;
        if (sigaction(signal, &relay, nullptr) != 0) return errno;
        caught[signal] = true;
    }
    relayInstalled = true;
    return 0;
}

sigset_t interruptSet() {
    sigset_t set;
    sigemptyset(&set);
    posix_platform::addInterrupts(&set);
    return set;
}

// Reaps the child, which has ended, without ever leaving its pid to an
// interrupt once the pid is free: the interrupts are blocked from clearing
// the relay's pid until the reap.
int reap(pid_t pid, int* waited) {
    sigset_t interrupts = interruptSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    relayedChild.store(0);
    int error = 0;
    while (waitpid(pid, waited, 0) < 0) {
        if (errno != EINTR) {
            error = errno;
            break;
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

}  // namespace

ToolError startPipedChild(const char* const* arguments, PipedChild* child) {
    if (int error = installRelay()) return failed("sigaction", error);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return failed("pipe2", errno);
    // A child of a program killed outright would run on unseen; bound to
    // this program, it gets the death signal at this program's end, which the
    // scheduler answers by ending its own jobs. SIGTERM ends the scheduler as
    // any interrupt does, jobs first; where it is ignored, and so stays
    // ignored in the child, only SIGKILL is sure. An interrupt that came
    // since the start stays pending through the child's steps and ends it by
    // default once its mask is restored.
    sigset_t interrupts = interruptSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    posix_platform::ProcessStart start;
    start.path = arguments[0];
    start.argv = const_cast<char* const*>(arguments);
    start.standard[1] = ends[1];
    start.deathSignal = caught[SIGTERM] ? SIGTERM : SIGKILL;
    start.reset = posix_platform::RESET_CAUGHT;
    start.mask = &previous;
    posix_platform::StartedProcess started;
    int error = posix_platform::startProcess(start, nullptr, &started);
    // Interrupts wait until the child's pid is known to the relay.
    if (error == 0) relayedChild.store(started.pid);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    close(ends[1]);
    if (error != 0) {
        close(ends[0]);
        return failed("CreateProcess", error);
    }
    child->process = started.pid;
    child->output = ends[0];
    return kNoToolError;
}

ToolError readPipedChild(PipedChild* child, char* buffer, std::size_t size, std::size_t* got) {
    for (;;) {
        ssize_t count = read(static_cast<int>(child->output), buffer, size);
        if (count >= 0) {
            *got = static_cast<std::size_t>(count);
            return kNoToolError;
        }
        if (errno != EINTR) return failed("read", errno);
    }
}

ToolError finishPipedChild(PipedChild* child, int* status, int* interrupt) {
    close(static_cast<int>(child->output));
    child->output = -1;
    pid_t pid = static_cast<pid_t>(child->process);
    // Waited for without reaping, with the interrupts free to reach it: its
    // pid stays its own until the reap.
    siginfo_t info = {};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) break;
    }
    int waited = 0;
    int error = reap(pid, &waited);
    child->process = 0;
    *interrupt = passedOn;
    if (error != 0) return failed("waitpid", error);
    *status = exitStatusOf(waited);
    return kNoToolError;
}

// Makes only async-signal-safe calls: the relay calls it too.
void endByInterrupt(int interrupt) { posix_platform::endBySignal(interrupt); }

ToolError findProgramBesideSelf(const char* name, char* path, std::size_t size) {
    const char* own = ownDirectory();
    if (own == nullptr) return failed("readlink", static_cast<int>(GetLastError()));
    if (std::strlen(own) + std::strlen(name) + 1 > size) return failed("readlink", ENAMETOOLONG);
    std::strcpy(path, own);
    std::strcat(path, name);
    return kNoToolError;
}

}  // namespace tools
