// On Linux a held child binds itself to the scheduler before it can run the
// job program (PR_SET_PDEATHSIG in platform_posix.cpp). What is left here is
// the scheduler's own state, and ending the children on an interrupt.
#include "platform/startup.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix_children.h"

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
