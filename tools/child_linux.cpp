// A child on Linux: started by the platform's one process start with the
// write ends of close-on-exec pipes as its standard output (and error),
// bound to this process by a parent-death signal and, relayed, sent every
// interrupt this process gets while it runs.
#include "tools/child.h"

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

// The relayed child that interrupts go to: set while it can be signalled,
// that is from its fork until it has been reaped, and cleared, with the
// interrupts blocked, before the reap frees its pid for reuse. 0 when there
// is none.
std::atomic<pid_t> relayedChild{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");
// The first interrupt passed on to the child, 0 for none.
volatile std::sig_atomic_t passedOn = 0;
// Which interrupts are caught here: those not ignored when this program
// started, which stay ignored, here and in the child.
bool caught[NSIG] = {};
bool relayInstalled = false;

report::Failure failed(const char* call, int code) { return report::failureOf(call, code); }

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

void closeIfOpen(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// The descriptors made for a start: the child's standard input and this
// process's and the child's ends of the pipes; -1 where there is none.
struct Ends {
    int input = -1;
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
};

void closeEnds(Ends* ends) {
    closeIfOpen(&ends->input);
    for (int k = 0; k < 2; ++k) {
        closeIfOpen(&ends->output[k]);
        closeIfOpen(&ends->error[k]);
    }
}

// Makes every descriptor close-on-exec, so that none reaches the child but
// as its standard streams, and none reaches another child at all. A given
// input is copied to 3 or above, which the start requires of what it puts
// in place.
report::Failure makeEnds(const ChildStart& start, Ends* ends) {
    if (start.input == CHILD_INPUT_NULL) {
        ends->input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (ends->input < 0) return failed("open", errno);
    } else if (start.input == CHILD_INPUT_GIVEN) {
        if (start.inputFrom < 0 || start.inputFrom > INT_MAX) return failed("fcntl", EBADF);
        ends->input = fcntl(static_cast<int>(start.inputFrom), F_DUPFD_CLOEXEC, 3);
        if (ends->input < 0) return failed("fcntl", errno);
    }
    if (pipe2(ends->output, O_CLOEXEC) != 0) return failed("pipe2", errno);
    if (start.errorPiped && pipe2(ends->error, O_CLOEXEC) != 0) return failed("pipe2", errno);
    return report::Failure{};
}

// Reaps the child, which has ended, without ever leaving its pid to an
// interrupt once the pid is free: the interrupts are blocked from clearing
// the relay's pid until the reap.
int reap(pid_t pid, int* waited) {
    sigset_t interrupts = interruptSet();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &interrupts, &previous);
    pid_t relayed = pid;
    relayedChild.compare_exchange_strong(relayed, 0);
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

report::Failure startChild(const ChildStart& start, Child* child) {
    *child = Child{};
    if (start.arguments == nullptr || start.arguments[0] == nullptr) return failed("CreateProcess", EINVAL);
    bool relayed = start.binding == CHILD_RELAYED;
    if (relayed) {
        if (int error = installRelay()) return failed("sigaction", error);
        // The relay passes interrupts on to one child.
        if (relayedChild.load() != 0) return failed("CreateProcess", EBUSY);
    }
    Ends ends;
    report::Failure made = makeEnds(start, &ends);
    if (made.code != 0) {
        closeEnds(&ends);
        return made;
    }
    posix_platform::ProcessStart process;
    process.path = start.arguments[0];
    process.argv = const_cast<char* const*>(start.arguments);
    process.standard[0] = ends.input;
    process.standard[1] = ends.output[1];
    process.standard[2] = ends.error[1];
    sigset_t previous;
    if (relayed) {
        // A child of a program killed outright would run on unseen; bound
        // to this program, it gets the death signal at this program's end,
        // which the scheduler answers by ending its own jobs. SIGTERM ends
        // the scheduler as any interrupt does, jobs first; where it is
        // ignored, and so stays ignored in the child, only SIGKILL is sure.
        // An interrupt that came since the start stays pending through the
        // child's steps and ends it by default once its mask is restored.
        sigset_t interrupts = interruptSet();
        sigprocmask(SIG_BLOCK, &interrupts, &previous);
        process.deathSignal = caught[SIGTERM] ? SIGTERM : SIGKILL;
        process.reset = posix_platform::RESET_CAUGHT;
        process.mask = &previous;
    } else {
        // Bound to this program by SIGINT, which srun passes on to its task
        // at once; in a group of its own, which a terminal's Ctrl-C does not
        // reach. The interrupts this program blocks for its signalfd are
        // open in the child.
        process.group = posix_platform::GROUP_OWN;
        process.deathSignal = SIGINT;
    }
    posix_platform::StartedProcess started;
    int error = posix_platform::startProcess(process, nullptr, &started);
    if (relayed) {
        // Interrupts wait until the child's pid is known to the relay.
        if (error == 0) relayedChild.store(started.pid);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
    }
    if (error != 0) {
        closeEnds(&ends);
        return failed("CreateProcess", error);
    }
    child->process = started.pid;
    child->output = ends.output[0];
    child->error = ends.error[0];
    child->grouped = !relayed;
    ends.output[0] = -1;
    ends.error[0] = -1;
    // The child holds its own copies now; these would keep the pipes from
    // ever reporting their end.
    closeEnds(&ends);
    return report::Failure{};
}

report::Failure readChild(Child* child, ChildStream stream, char* buffer, std::size_t size, std::size_t* got) {
    std::intptr_t end = stream == CHILD_OUTPUT ? child->output : child->error;
    if (end == kNoEnd) return failed("read", EBADF);
    for (;;) {
        ssize_t count = read(static_cast<int>(end), buffer, size);
        if (count >= 0) {
            *got = static_cast<std::size_t>(count);
            return report::Failure{};
        }
        if (errno != EINTR) return failed("read", errno);
    }
}

void closeChildStream(Child* child, ChildStream stream) {
    std::intptr_t* end = stream == CHILD_OUTPUT ? &child->output : &child->error;
    if (*end != kNoEnd) close(static_cast<int>(*end));
    *end = kNoEnd;
}

report::Failure finishChild(Child* child, int* status, int* interrupt) {
    closeChildStream(child, CHILD_OUTPUT);
    closeChildStream(child, CHILD_ERROR);
    if (interrupt != nullptr) *interrupt = 0;
    pid_t pid = static_cast<pid_t>(child->process);
    if (pid <= 0) return failed("waitpid", ECHILD);
    bool relayed = relayedChild.load() == pid;
    // Waited for without reaping, with the interrupts free to reach it: its
    // pid stays its own until the reap.
    siginfo_t info = {};
    while (relayed && waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) break;
    }
    int waited = 0;
    int error = reap(pid, &waited);
    child->process = 0;
    if (relayed && interrupt != nullptr) *interrupt = passedOn;
    if (error != 0) return failed("waitpid", error);
    child->endSignal = WIFSIGNALED(waited) ? WTERMSIG(waited) : 0;
    *status = exitStatusOf(waited);
    return report::Failure{};
}

// Makes only async-signal-safe calls: the relay calls it too.
void endByInterrupt(int interrupt) { posix_platform::endBySignal(interrupt); }

report::Failure findProgramBesideSelf(const char* name, char* path, std::size_t size) {
    const char* own = ownDirectory();
    if (own == nullptr) return failed("readlink", static_cast<int>(GetLastError()));
    if (std::strlen(own) + std::strlen(name) + 1 > size) return failed("readlink", ENAMETOOLONG);
    std::strcpy(path, own);
    std::strcat(path, name);
    return report::Failure{};
}

}  // namespace tools
