// Creating a held child, and letting it go. The child is held between
// CreateProcessA and ResumeThread, so that it is pinned before any of the
// job program runs: affinity set on a held child survives exec. It is held
// by the held clone (held_clone.h) or, where clone3 is refused, by a fork
// that waits on a close-on-exec socket pair; docs/linux.md tells how each
// goes. The release does not wait for the exec, which would cost a sleep and
// a wake-up per job: an exec that fails leaves its errno where
// awaitProgramStart reads it, once the child's end has been seen.
#include "platform/held_start.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/contained_start.h"
#include "platform/held_clone.h"
#include "platform/program_lookup.h"
#include "platform/waits.h"
#include "platform/program_start.h"

namespace {

using namespace posix_platform;

int nullDevice() {
    static int fd = -1;
    if (fd < 0) fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    return fd;
}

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

// Runs in the forked child, which may only make async-signal-safe calls: it
// waits for its release, then becomes the job program. It never returns.
[[noreturn]] void runForkedChild(int control, const HeldLaunch& launch) {
    // Waiting comes first: a child that is already asleep when the parent
    // pins it moves to its processor at no cost, while pinning one that still
    // runs makes the kernel stop it on its processor to migrate it. Every
    // signal stays blocked from before the fork meanwhile, so none can reach
    // the scheduler's handlers in this copy of it.
    char go;
    ssize_t got;
    do {
        got = read(control, &go, 1);
    } while (got < 0 && errno == EINTR);
    // End of file: the parent closed the thread handle without resuming, or
    // died; the job must not run.
    if (got != 1) _exit(127);

    // The kernel ends the child with its parent, even a parent killed without
    // a chance to clean up; a parent that died before this call is caught by
    // the check after it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != launch.parent) _exit(127);

    // Out of the scheduler's process group first: from here on a signal sent
    // to the group, as a terminal's Ctrl-C is, no longer reaches this child.
    if (launch.newSession) setsid();

    // A contained run's child joins the keeper's mount namespace, whose /proc
    // is its PID namespace's. The join moves it to that namespace's root, so
    // it changes back to the run's folder, by path in the copy.
    if (launch.mountNamespace >= 0 &&
        (setns(launch.mountNamespace, CLONE_NEWNS) != 0 || chdir(launch.workingFolder) != 0)) {
        int error = errno;
        ssize_t sent = send(control, &error, sizeof error, MSG_NOSIGNAL);
        (void)sent;
        _exit(127);
    }

    // A signal that came to the group during the hold is pending here,
    // blocked, even one the scheduler ignores; the scheduler has had its own
    // copy of it. Setting a signal to be ignored discards a pending instance,
    // blocked or not, so each goes to ignored before it goes back to default,
    // and only then is the mask emptied.
    KernelSigaction ignored = {};
    ignored.handler = reinterpret_cast<void*>(SIG_IGN);
    KernelSigaction byDefault = {};
    for (int i = 0; i < launch.resetCount; ++i) {
        syscall(SYS_rt_sigaction, launch.resetSignals[i], &ignored, nullptr, sizeof ignored.mask);
        syscall(SYS_rt_sigaction, launch.resetSignals[i], &byDefault, nullptr, sizeof byDefault.mask);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Every descriptor of the scheduler is close-on-exec; this also catches
    // any it inherited unmarked. A kernel without close_range (before 5.11
    // for this flag) refuses it, which is no harm.
    syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec);

    for (int fd = 0; fd <= 2; ++fd) {
        if (launch.standard[fd] >= 0) dup2(launch.standard[fd], fd);
    }

    // A successful exec closes this end of the socket, which the parent reads
    // as the program's start; a failed one sends its errno first.
    execve(launch.path, launch.argv, launch.environment);
    int error = errno;
    ssize_t sent = send(control, &error, sizeof error, MSG_NOSIGNAL);
    (void)sent;
    _exit(127);
}

// The signals the scheduler catches or ignores, which a child sets back to
// default before it unblocks any: read once per run, from the kernel itself
// so that the C library's own signals are seen too. SIGCHLD is always among
// them, since the waits may catch it later in the run.
const int* resetSignals(int* count) {
    static int signals[kMaxResetSignals];
    static int known = -1;
    if (known < 0) {
        known = 0;
        for (int sig = 1; sig <= 64 && known < kMaxResetSignals; ++sig) {
            if (sig == SIGKILL || sig == SIGSTOP) continue;
            KernelSigaction current = {};
            if (syscall(SYS_rt_sigaction, sig, nullptr, &current, sizeof current.mask) != 0) continue;
            if (current.handler != nullptr || sig == SIGCHLD) signals[known++] = sig;
        }
    }
    *count = known;
    return signals;
}

// Once clone3 has been refused, every later child is forked.
bool cloneRefused = false;

// Makes the held clone, with every signal blocked across the call. Returns 0
// or the errno of the failure; a refusal makes the run fork from then on.
int startCloned(HeldLaunch& launch, pid_t* pid, int* pidfd) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    int error = startHeldClone(launch, pid, pidfd);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (error == ENOSYS || error == EPERM || error == EINVAL) cloneRefused = true;
    return error;
}

// Forks the held child. Returns 0 with its pid and the parent's end of its
// hold socket, or the errno of the failure.
int startForked(HeldLaunch& launch, pid_t* pid, int* control) {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errno;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    pid_t forked = fork();
    if (forked == 0) {
        close(pair[0]);
        runForkedChild(pair[1], launch);
    }
    int error = forked < 0 ? errno : 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    close(pair[1]);
    if (forked < 0) {
        close(pair[0]);
        return error;
    }
    *pid = forked;
    *control = pair[0];
    return 0;
}

// Checks what CreateProcessA is given against what it supports.
bool supportedCreate(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                     LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                     LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                     LPPROCESS_INFORMATION processInformation) {
    (void)environment;  // any block, or null for the scheduler's own
    const DWORD supportedFlags = CREATE_SUSPENDED | CREATE_NEW_CONSOLE | CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS;
    if (startupInfo == nullptr || startupInfo->cb != sizeof(STARTUPINFOA)) return false;
    bool standardHandles = startupInfo->dwFlags == STARTF_USESTDHANDLES;
    if (!standardHandles && startupInfo->dwFlags != 0) return false;
    const HANDLE given[3] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
    for (HANDLE handle : given) {
        if (standardHandles ? fileDescriptorOf(handle) < 0 : handle != nullptr) return false;
    }
    return applicationName == nullptr && commandLine != nullptr && processAttributes == nullptr &&
           threadAttributes == nullptr && currentDirectory == nullptr && processInformation != nullptr &&
           (creationFlags & ~supportedFlags) == 0 && inheritHandles == TRUE;
}

// Copies an environment block (NAME=value strings, each ending in a NUL, the
// last followed by another) into one allocation that holds the strings and
// the vector exec takes. Returns 0 or ENOMEM.
int copyEnvironment(const char* block, HeldLaunch& launch) {
    std::size_t count = 0;
    const char* end = block;
    while (*end != '\0') {
        end += std::strlen(end) + 1;
        ++count;
    }
    std::size_t vectorSize = (count + 1) * sizeof(char*);
    std::size_t textSize = static_cast<std::size_t>(end - block);
    char* memory = static_cast<char*>(std::malloc(vectorSize + textSize));
    if (memory == nullptr) return ENOMEM;
    char** vector = reinterpret_cast<char**>(memory);
    char* text = memory + vectorSize;
    std::memcpy(text, block, textSize);
    for (std::size_t i = 0; i < count; ++i) {
        vector[i] = text;
        text += std::strlen(text) + 1;
    }
    vector[count] = nullptr;
    launch.environmentCopy = memory;
    launch.environment = vector;
    return 0;
}

// Makes the held child of `record`: by the held clone unless clone3 has been
// refused, else by fork. Returns 0 or the errno of the failure; `pid` is set
// whenever a child exists, even if what follows its making failed.
int startChild(ChildRecord& record, pid_t* pid) {
    int pidfd = -1;
    int control = -1;
    int error = 0;
    record.cloned = false;
    if (!cloneRefused) {
        error = startCloned(record.launch, pid, &pidfd);
        record.cloned = error == 0;
    }
    if (cloneRefused) {
        error = startForked(record.launch, pid, &control);
        if (error == 0) {
            pidfd = static_cast<int>(syscall(SYS_pidfd_open, *pid, 0u));
            if (pidfd < 0) error = errno == ENOSYS ? watchChildEndsBySignal() : errno;
        }
    }
    record.pidfd = pidfd;
    record.controlFd = control;
    return error;
}

// Fills the launch block of a free entry. Returns 0 or the errno of the
// failure, with nothing left allocated.
int prepareLaunch(HeldLaunch& launch, const char* commandLine, DWORD creationFlags, const char* environment,
                  const STARTUPINFOA& startupInfo) {
    int error = splitCommandLine(commandLine, launch);
    if (error == 0) error = resolveProgram(launch.argv[0], launch.path, sizeof launch.path);
    bool newConsole = (creationFlags & CREATE_NEW_CONSOLE) != 0;
    launch.newSession = newConsole || (creationFlags & CREATE_NEW_PROCESS_GROUP) != 0;
    int devNull = newConsole ? nullDevice() : -1;
    if (error == 0 && newConsole && devNull < 0) error = errno;
    HANDLE given[3] = {startupInfo.hStdInput, startupInfo.hStdOutput, startupInfo.hStdError};
    for (int fd = 0; fd <= 2; ++fd) {
        launch.standard[fd] = startupInfo.dwFlags == STARTF_USESTDHANDLES ? fileDescriptorOf(given[fd]) : devNull;
    }
    // A contained run's child is in a PID namespace of its own, in which its
    // parent has no pid: getppid() gives 0. A parent that dies before the
    // child has set its death signal is caught by the namespace instead: its
    // keeper ends with the parent, and the kernel then ends every process in
    // it, and makes none.
    launch.mountNamespace = containedStart.mountNamespace;
    launch.workingFolder = containedStart.workingFolder;
    launch.parent = launch.mountNamespace >= 0 ? 0 : processId();
    launch.resetSignals = resetSignals(&launch.resetCount);
    launch.environment = environ;
    if (error == 0 && environment != nullptr) error = copyEnvironment(environment, launch);
    launch.hold = HOLD_WAIT;
    launch.sharing = 1;
    launch.execError = 0;
    if (error != 0) freeSplitLine(launch);
    return error;
}

void wakeHeld(HeldLaunch& launch, HoldState state) {
    launch.hold.store(state, std::memory_order_release);
    syscall(SYS_futex, &launch.hold, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Ends a child that was made but cannot be handed out, and frees its entry.
void abandonChild(ChildRecord& record) {
    discardHold(record);
    signalChild(record, SIGKILL);
    record.threadOpen = false;
    record.processOpen = false;
    reapIfEnded(record, true);
    releaseIfDone(record);
}

// Waits for the exec of a released child: the held clone's `sharing` word,
// cleared by the kernel when the child execs or ends, or the forked child's
// socket, which sends an errno or closes.
int awaitExec(ChildRecord& record) {
    HeldLaunch& launch = record.launch;
    if (record.cloned) {
        std::uint32_t value;
        while ((value = launch.sharing.load(std::memory_order_acquire)) != 0) {
            // Not private: the kernel's wake at the clear is a shared one.
            syscall(SYS_futex, &launch.sharing, FUTEX_WAIT, value, nullptr, nullptr, 0);
        }
        return launch.execError.load(std::memory_order_acquire);
    }
    if (record.controlFd >= 0) {
        int error = 0;
        ssize_t got;
        do {
            got = recv(record.controlFd, &error, sizeof error, MSG_WAITALL);
        } while (got < 0 && errno == EINTR);
        // End of file: the exec closed the child's end, or the child ended
        // before it; either way no exec failed.
        launch.execError = got == static_cast<ssize_t>(sizeof error) ? error : 0;
        close(record.controlFd);
        record.controlFd = -1;
    }
    return launch.execError.load();
}

}  // namespace

namespace posix_platform {

// The socket stays open until the exec's outcome is read from it or the
// thread handle is closed: closed now, while the child is being woken on the
// same socket, the close would wait on the child's side of it; closed later,
// after the exec has closed that side, it costs nothing.
int releaseHold(ChildRecord& record) {
    record.released = true;
    if (record.cloned) {
        wakeHeld(record.launch, HOLD_RUN);
        return 0;
    }
    char go = 1;
    ssize_t sent;
    do {
        sent = send(record.controlFd, &go, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == 1 ? 0 : sent < 0 ? errno : EPIPE;
}

void discardHold(ChildRecord& record) {
    if (record.cloned && !record.released) wakeHeld(record.launch, HOLD_LEAVE);
    if (record.controlFd >= 0) close(record.controlFd);
    record.controlFd = -1;
}

}  // namespace posix_platform

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                    DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation) {
    if (!supportedCreate(applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
                         creationFlags, environment, currentDirectory, startupInfo, processInformation)) {
        return failWith(EINVAL);
    }
    reapClosedChildren();
    int index = freeRecordIndex();
    if (index < 0) return failWith(EAGAIN);
    ChildRecord& record = children[index];
    int error = prepareLaunch(record.launch, commandLine, creationFlags, static_cast<const char*>(environment),
                              *startupInfo);
    if (error != 0) return failWith(error);

    pid_t pid = 0;
    error = startChild(record, &pid);
    record.released = false;
    record.processOpen = true;
    record.threadOpen = true;
    record.reaped = false;
    record.exitCode = STILL_ACTIVE;
    if (pid <= 0) {
        freeSplitLine(record.launch);
        return failWith(error);
    }
    record.pid = pid;  // last: a set pid tells an interrupt the entry is complete
    if (error != 0) {
        abandonChild(record);
        return failWith(error);
    }

    processInformation->hProcess = makeHandle(index, KIND_PROCESS);
    processInformation->hThread = makeHandle(index, KIND_THREAD);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);

    if ((creationFlags & CREATE_SUSPENDED) == 0) {
        error = releaseHold(record);
        if (error != 0) {
            abandonChild(record);
            return failWith(error);
        }
    }
    return TRUE;
}

BOOL awaitProgramStart(HANDLE process) {
    ChildRecord* record = recordOf(process, KIND_PROCESS);
    if (record == nullptr) return failWith(EBADF);
    // A child never released would be waited for for ever.
    if (!record->released) return failWith(EINVAL);
    int error = awaitExec(*record);
    return error == 0 ? TRUE : failWith(error);
}

DWORD ResumeThread(HANDLE thread) {
    ChildRecord* record = recordOf(thread, KIND_THREAD);
    if (record == nullptr) {
        failWith(EBADF);
        return 0xFFFFFFFFu;
    }
    if (record->released) return 0;  // already running
    int error = releaseHold(*record);
    if (error != 0) {
        failWith(error);
        return 0xFFFFFFFFu;
    }
    return 1;
}
