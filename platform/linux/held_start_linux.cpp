// Creating a held child, and letting it go. The child is held between
// CreateProcessA and ResumeThread, so that it is pinned before any of the
// job program runs: affinity set on a held child survives exec. It is made
// by the one process start (process_start.h): the held clone or, where
// clone3 is refused, a fork that waits on a close-on-exec socket pair;
// docs/linux.md tells how each goes. The release does not wait for the exec,
// which would cost a sleep and a wake-up per job: an exec that fails leaves
// its errno where readChildEnd reads it, once the child has ended.
#include "platform/linux/held_start.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <new>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/child_end.h"
#include "platform/process_start.h"
#include "platform/linux/program_lookup.h"
#include "platform/linux/waits.h"

namespace {

using namespace posix_platform;

int nullDevice() {
    static int fd = -1;
    if (fd < 0) fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    return fd;
}

// Checks what CreateProcessA is given against what it supports: any
// environment block, or null for this process's own; standard handles only
// as file handles (GetStdHandle's or the batch system's).
bool supportedCreate(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                     LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                     LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation) {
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
// the vector exec takes, kept in `launch.environmentCopy`. Returns 0 or ENOMEM.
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
    return 0;
}

// Makes the held child of `record` by the one process start. Returns 0 or
// the errno of the failure; `pid` is set whenever a child exists, even if
// what follows its making failed.
int startChild(ChildRecord& record, const ProcessStart& start, pid_t* pid) {
    StartedProcess started;
    int error = startProcess(start, record.launch, &started);
    *pid = started.pid;
    if (error == 0 && !started.cloned) {
        started.pidfd = static_cast<int>(syscall(SYS_pidfd_open, started.pid, 0u));
        if (started.pidfd < 0) error = errno == ENOSYS ? watchChildEndsBySignal() : errno;
    }
    record.cloned = started.cloned;
    record.pidfd = started.pidfd;
    record.controlFd = started.control;
    return error;
}

// Fills the launch block of a free entry and the start of its child: a held
// child bound to the scheduler by SIGKILL, which drops any signal that came
// to it before its exec, since the scheduler has had its own copy. Returns 0
// or the errno of the failure, with nothing left allocated.
int prepareLaunch(HeldLaunch& launch, const char* commandLine, DWORD creationFlags, const char* environment,
                  const STARTUPINFOA& startupInfo, ProcessStart* start) {
    int error = splitCommandLine(commandLine, launch);
    if (error == 0) error = resolveProgram(launch.argv[0], launch.path, sizeof launch.path);
    bool newConsole = (creationFlags & CREATE_NEW_CONSOLE) != 0;
    int devNull = newConsole ? nullDevice() : -1;
    if (error == 0 && newConsole && devNull < 0) error = errno;
    if (error == 0 && environment != nullptr) error = copyEnvironment(environment, launch);
    if (error != 0) {
        freeSplitLine(launch);
        return error;
    }
    start->path = launch.path;
    start->argv = launch.argv;
    if (launch.environmentCopy != nullptr) start->environment = reinterpret_cast<char**>(launch.environmentCopy);
    start->held = true;
    // A console or a process group of its own: out of the scheduler's
    // process group and session, so that no terminal's signal reaches it.
    if (newConsole || (creationFlags & CREATE_NEW_PROCESS_GROUP) != 0) start->group = SESSION_OWN;
    // Its streams: the null device for a console of its own, or the
    // standard handles it was given.
    const HANDLE given[3] = {startupInfo.hStdInput, startupInfo.hStdOutput, startupInfo.hStdError};
    for (int fd = 0; fd <= 2; ++fd) {
        start->standard[fd] = startupInfo.dwFlags == STARTF_USESTDHANDLES ? fileDescriptorOf(given[fd]) : devNull;
    }
    start->deathSignal = SIGKILL;
    start->reset = RESET_CAUGHT_OR_IGNORED;
    start->dropPending = true;
    return 0;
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
    HeldLaunch& launch = *record.launch;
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

void awaitReleasedExec(ChildRecord& record) {
    if (record.released) awaitExec(record);
}

// The socket stays open until the exec's outcome is read from it or the
// thread handle is closed: closed now, while the child is being woken on the
// same socket, the close would wait on the child's side of it; closed later,
// after the exec has closed that side, it costs nothing.
int releaseHold(ChildRecord& record) {
    record.released = true;
    if (record.cloned) {
        wakeHeld(*record.launch, HOLD_RUN);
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
    if (record.cloned && !record.released) wakeHeld(*record.launch, HOLD_LEAVE);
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
                         creationFlags, currentDirectory, startupInfo, processInformation)) {
        return failWith(EINVAL);
    }
    reapClosedChildren();
    int index = freeRecordIndex();
    if (index < 0) return failWith(EAGAIN);
    ChildRecord& record = children[index];
    // Allocated as a child first needs it, so that the table's room costs
    // nothing until it is used.
    if (record.launch == nullptr) record.launch = new (std::nothrow) HeldLaunch();
    if (record.launch == nullptr) return failWith(ENOMEM);
    ProcessStart start;
    int error = prepareLaunch(*record.launch, commandLine, creationFlags, static_cast<const char*>(environment),
                              *startupInfo, &start);
    if (error != 0) return failWith(error);

    pid_t pid = 0;
    error = startChild(record, start, &pid);
    record.released = false;
    record.processOpen = true;
    record.threadOpen = true;
    record.reaped = false;
    record.exitCode = STILL_ACTIVE;
    record.endingTree = false;
    record.treeForced = false;
    record.startTicks = 0;
    if (pid <= 0) {
        freeSplitLine(*record.launch);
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

BOOL readChildEnd(HANDLE process, ChildEnd* end) {
    ChildRecord* record = recordOf(process, KIND_PROCESS);
    if (record == nullptr) return failWith(EBADF);
    // A child never released was given no program: it has no load to tell of.
    if (end == nullptr || !record->released) return failWith(EINVAL);
    DWORD code = 0;
    if (!exitCodeOf(*record, &code)) return failWith(errno);
    // Still running, its exec perhaps yet to come; or reaped by another, its
    // end unknown. No code a Linux child ends with is STILL_ACTIVE (an exit
    // status is below 256, a signal's code has the top bit set).
    if (code == STILL_ACTIVE) return failWith(record->reaped.load() ? ECHILD : EINVAL);
    // Ended, so the exec's outcome is settled and this does not wait: the
    // kernel clears the clone's word, and closes the forked child's socket,
    // before the child's end can be seen.
    int error = awaitExec(*record);
    end->ranProgram = error == 0;
    end->code = error == 0 ? code : static_cast<DWORD>(error);
    return TRUE;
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
