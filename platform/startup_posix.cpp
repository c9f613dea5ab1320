// On Linux a held child binds itself to the scheduler before it can run the
// job program (PR_SET_PDEATHSIG in platform_posix.cpp). What is left here is
// the scheduler's own state, and ending the children on an interrupt.
#include "platform/startup.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child_table.h"

using posix_platform::ChildRecord;
using posix_platform::children;
using posix_platform::signalChild;

namespace {

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Ends and reaps every child, then ends the scheduler by the same signal, so
// that whoever started it sees the usual status. Runs on the interrupted
// thread in the middle of anything, so it makes only async-signal-safe calls
// and never returns: in particular it writes nothing on standard output.
extern "C" void endChildrenThenSelf(int signal) {
    for (ChildRecord& record : children) {
        if (record.pid.load() != 0) signalChild(record, SIGKILL);
    }
    for (ChildRecord& record : children) {
        pid_t pid = record.pid.load();
        if (pid == 0 || record.reaped) continue;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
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
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return 0;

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

    struct sigaction interrupt = {};
    interrupt.sa_handler = endChildrenThenSelf;
    sigemptyset(&interrupt.sa_mask);
    for (int signal : kInterrupts) sigaddset(&interrupt.sa_mask, signal);
    for (int signal : kInterrupts) {
        struct sigaction inherited = {};
        sigaction(signal, nullptr, &inherited);
        // Ignored at start (nohup, a background shell): stays ignored.
        if (inherited.sa_handler == SIG_IGN) continue;
        if (sigaction(signal, &interrupt, nullptr) != 0) {
            SetLastError(static_cast<DWORD>(errno));
            return "sigaction";
        }
    }

    // Signals blocked by whoever started the scheduler would hold back the
    // interrupts above.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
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
