// On Linux a held child binds itself to the scheduler before it can run the
// job program (PR_SET_PDEATHSIG in the held start). What is left here is the
// scheduler's own state, and what the batch does on the signals that end or
// stop a process: an interrupt ends every job and whatever the jobs started,
// a stop from the terminal stops all of them with the scheduler, and the
// end of the run ends whatever the jobs left running.
#include "platform/startup.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/linux/descendants.h"
#include "platform/interrupts.h"
#include "platform/linux/waits.h"

namespace {

// The stops a terminal sends. The jobs run in sessions of their own, which no
// terminal reaches, so the scheduler passes each stop on.
const int kStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Ends and reaps every job and everything the jobs started, then ends the
// scheduler by the same signal, so that whoever started it sees the usual
// status. Runs on the interrupted thread in the middle of anything, so it
// makes only async-signal-safe calls and never returns: in particular it
// writes nothing on standard output.
extern "C" void endChildrenThenSelf(int signal) {
    posix_platform::endEveryDescendant();
    posix_platform::endBySignal(signal);
}

// Stops every job's group and every process adopted from a job (SIGSTOP: a
// terminal's stops are discarded in the jobs' groups, which no terminal
// controls), then the scheduler itself by the default action of the same
// signal, so that a shell sees its job stopped as by any other. Once
// continued, it continues the batch. A scheduler in an orphaned process
// group is not stopped by the default action, and so continues the batch at
// once, as the kernel would have left it. Async-signal-safe.
extern "C" void stopBatchThenSelf(int signal) {
    int saved = errno;
    posix_platform::signalEveryDescendant(SIGSTOP);
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    struct sigaction own = {};
    sigaction(signal, &byDefault, &own);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // Continued: the mask of the interrupted flow comes back when this
    // handler returns.
    sigaction(signal, &own, nullptr);
    posix_platform::signalEveryDescendant(SIGCONT);
    errno = saved;
}

// Continues the batch when the scheduler is continued after a stop it could
// not catch (SIGSTOP), or whenever someone continues it. Async-signal-safe.
extern "C" void continueBatch(int) {
    int saved = errno;
    posix_platform::signalEveryDescendant(SIGCONT);
    errno = saved;
}

// At the normal end every job has ended; what they left running ends now.
void endLeftDescendants() { posix_platform::endEveryDescendant(); }

// Catches `signal` with `handler`, unless it was ignored at start (nohup, a
// background shell), in which case it stays ignored. Returns 0 or the errno
// of the failure.
int catchUnlessIgnored(int signal, void (*handler)(int), int flags) {
    struct sigaction inherited = {};
    sigaction(signal, nullptr, &inherited);
    if (inherited.sa_handler == SIG_IGN) return 0;
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    // None of these handlers runs inside another: an end never meets a stop
    // half done, nor a stop an end.
    sigemptyset(&action.sa_mask);
    posix_platform::addInterrupts(&action.sa_mask);
    for (int caught : kStops) sigaddset(&action.sa_mask, caught);
    sigaddset(&action.sa_mask, SIGCONT);
    return sigaction(signal, &action, nullptr) == 0 ? 0 : errno;
}

// Marks every descriptor the scheduler inherited above 2 close-on-exec, so
// that its children start with the standard streams only while no child has
// anything left to do for it: every descriptor the scheduler makes itself is
// close-on-exec from its creation. Returns 0, or the errno of the failure
// with `call` naming the call that failed.
int markInheritedDescriptorsCloseOnExec(const char** call) {
    // Any failure, not only ENOSYS before Linux 5.9: 5.9 and 5.10 know
    // close_range but not this flag (EINVAL), and some container filters
    // answer calls they do not know with EPERM.
    if (syscall(SYS_close_range, 3u, ~0u, posix_platform::kCloseRangeCloexec) == 0) return 0;

    // Otherwise only the descriptors that are open, as the kernel lists them,
    // so that the cost does not grow with the open-file limit. The listing's
    // own descriptor is marked with the others, which does no harm.
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) listing = opendir("/dev/fd");
    if (listing == nullptr) {
        // Nothing lists them (no /proc): every number up to the limit, once.
        long limit = sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < limit && fd < INT_MAX; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return 0;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        dirent* entry = readdir(listing);
        if (entry == nullptr) {
            error = errno;
            *call = "readdir";
            break;
        }
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2) continue;
        if (fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) {
            error = errno;
            *call = "fcntl";
            break;
        }
    }
    closedir(listing);
    return error;
}

}  // namespace

const char* prepareSchedulerProcess() {
    // Missing standard descriptors are opened on /dev/null first, so that no
    // socket or pidfd made later lands on 0 to 2 and reaches a child as one
    // of its standard streams. Each open takes the lowest free number, which
    // is the missing one since the lower ones are open by then.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        if (open("/dev/null", O_RDWR) < 0) {
            SetLastError(static_cast<DWORD>(errno));
            return "open";
        }
    }

    const char* failedCall = nullptr;
    if (int error = markInheritedDescriptorsCloseOnExec(&failedCall)) {
        SetLastError(static_cast<DWORD>(error));
        return failedCall;
    }

    // An ignored SIGCHLD (or SA_NOCLDWAIT) would let the kernel reap children
    // behind the process handles' backs.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    if (sigaction(SIGCHLD, &byDefault, nullptr) != 0) {
        SetLastError(static_cast<DWORD>(errno));
        return "sigaction";
    }

    // Before the first job, so that nothing a job starts can escape to init.
    if (int error = posix_platform::adoptDescendants()) {
        SetLastError(static_cast<DWORD>(error));
        return "prctl";
    }
    if (std::atexit(endLeftDescendants) != 0) {
        SetLastError(ENOMEM);
        return "atexit";
    }

    // A stop or a continue may come while the main flow writes its output or
    // reaps: those calls restart after it, instead of failing with EINTR.
    int error = 0;
    posix_platform::InterruptSet interrupts = posix_platform::interruptSignals();
    for (int i = 0; i < interrupts.count; ++i) {
        if (error == 0) error = catchUnlessIgnored(interrupts.signals[i], endChildrenThenSelf, 0);
    }
    for (int signal : kStops) error = error != 0 ? error : catchUnlessIgnored(signal, stopBatchThenSelf, SA_RESTART);
    if (error == 0) error = catchUnlessIgnored(SIGCONT, continueBatch, SA_RESTART);
    if (error != 0) {
        SetLastError(static_cast<DWORD>(error));
        return "sigaction";
    }

    // Signals blocked by whoever started the scheduler would hold back the
    // interrupts above.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Blocks SIGCHLD alone, for its signalfd: last, after the mask above.
    posix_platform::watchAdoptedEnds();
    return nullptr;
}

const char* bindChildToScheduler(HANDLE process) {
    // The held child has bound itself already; only the argument is checked.
    if (process == nullptr || process == GetCurrentProcess()) {
        SetLastError(EINVAL);
        return "AssignProcessToJobObject";
    }
    return nullptr;
}
