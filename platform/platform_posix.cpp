// The process, affinity, wait and error-text operations of platform.h on
// Linux.
//
// A child is held between CreateProcessA and ResumeThread: it is forked, then
// blocks reading its end of a close-on-exec socket pair until the parent
// writes a byte, and only then execs the job program. Affinity set on the held
// child survives exec, so the job program never runs anywhere else.
//
// As on Windows, where CreateProcess maps the image before the child exists,
// what makes a program unrunnable is found out by CreateProcessA: missing, not
// a runnable regular file, or neither an ELF image nor a script. The release
// does not wait for the exec, so the parent's cost per child stays that of a
// fork; an exec that still fails ends the child at once with status 127, as a
// Windows child whose libraries cannot be loaded ends right after its resume.
//
// Handles name entries of a fixed table of children, with a generation count
// so that a closed handle is rejected instead of naming a reused entry.
#include "platform/platform.h"
#include "platform/posix_children.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace posix_platform {
ChildRecord children[kChildCapacity];
}

using posix_platform::ChildRecord;
using posix_platform::children;
using posix_platform::kChildCapacity;
using posix_platform::signalChild;

namespace {

thread_local DWORD lastError = 0;

// The pseudo handle of the calling process, as on Windows.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

enum HandleKind : std::uintptr_t { KIND_PROCESS = 0, KIND_THREAD = 1 };

BOOL failWith(int code) {
    lastError = static_cast<DWORD>(code);
    return FALSE;
}

HANDLE makeHandle(int index, HandleKind kind) {
    std::uintptr_t value = (std::uintptr_t{children[index].generation} << 8) |
                           (static_cast<std::uintptr_t>(index) << 1) | kind;
    return reinterpret_cast<HANDLE>(value);
}

// The record a handle names, or null when the handle is not an open handle of
// that kind.
ChildRecord* recordOf(HANDLE handle, HandleKind kind) {
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    if (handle == kCurrentProcess || (value & 1u) != kind) return nullptr;
    std::uintptr_t index = (value >> 1) & 0x7fu;
    if (index >= kChildCapacity) return nullptr;
    ChildRecord& record = children[index];
    if (record.pid == 0 || (value >> 8) != record.generation) return nullptr;
    bool open = kind == KIND_PROCESS ? record.processOpen : record.threadOpen;
    return open ? &record : nullptr;
}

void closeControl(ChildRecord& record) {
    if (record.controlFd >= 0) close(record.controlFd);
    record.controlFd = -1;
}

// Frees the entry once nothing refers to its child any more. The pidfd lives
// until then, so that whatever ends children on an interrupt can still signal
// one whose handle was closed, without naming a reused pid.
void releaseIfDone(ChildRecord& record) {
    if (record.processOpen || record.threadOpen || !record.reaped) return;
    record.pid = 0;
    closeControl(record);
    if (record.pidfd >= 0) close(record.pidfd);
    record.pidfd = -1;
    ++record.generation;
    if (record.generation == 0 || record.generation > (UINTPTR_MAX >> 8)) record.generation = 1;
}


void tryReap(ChildRecord& record, int options) {
    if (record.reaped) return;
    pid_t result;
    do {
        result = waitpid(record.pid.load(), nullptr, options);
    } while (result < 0 && errno == EINTR);
    // ECHILD: someone else reaped it (SIGCHLD ignored); it is gone all the same.
    if (result == record.pid.load() || (result < 0 && errno == ECHILD)) record.reaped = true;
}

// Children whose process handle was closed while they still ran are reaped
// here, so that their entries come free without anyone blocking on them.
void reapClosedChildren() {
    for (ChildRecord& record : children) {
        if (record.pid != 0 && !record.processOpen && !record.reaped) {
            tryReap(record, WNOHANG);
            releaseIfDone(record);
        }
    }
}

int freeRecordIndex() {
    reapClosedChildren();
    for (int i = 0; i < kChildCapacity; ++i) {
        if (children[i].pid == 0) {
            if (children[i].generation == 0) children[i].generation = 1;
            return i;
        }
    }
    return -1;
}

// The directory of the running executable, with a trailing slash; empty when
// it cannot be told.
const char* ownDirectory() {
    static char directory[PATH_MAX];
    static bool known = false;
    if (!known) {
        known = true;
        ssize_t length = readlink("/proc/self/exe", directory, sizeof directory - 1);
        if (length <= 0) length = 0;
        directory[length] = '\0';
        char* slash = std::strrchr(directory, '/');
        if (slash != nullptr) slash[1] = '\0';
        else directory[0] = '\0';
    }
    return directory;
}

// 0 when `path` is a runnable regular file in a format exec takes; otherwise
// the errno that says why.
int runnable(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EACCES;
    if (access(path, X_OK) != 0) return errno;
    // A file that may be run but not read cannot be looked into; exec will
    // tell.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char head[4] = {};
    ssize_t got = read(fd, head, sizeof head);
    close(fd);
    bool elf = got == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
    bool script = got >= 2 && head[0] == '#' && head[1] == '!';
    return elf || script ? 0 : ENOEXEC;
}

bool joinPath(char* out, std::size_t capacity, const char* directory, std::size_t directoryLength,
              const char* name) {
    std::size_t nameLength = std::strlen(name);
    bool slash = directoryLength > 0 && directory[directoryLength - 1] != '/';
    std::size_t total = directoryLength + (slash ? 1 : 0) + nameLength;
    if (total + 1 > capacity) return false;
    std::memcpy(out, directory, directoryLength);
    if (slash) out[directoryLength] = '/';
    std::memcpy(out + total - nameLength, name, nameLength + 1);
    return true;
}

// Finds the program a command line's first word names. A name with a slash is
// taken as it stands. A bare name is looked for in the scheduler's own
// directory, then in each absolute directory of PATH. The current directory is
// never searched, neither implicitly nor through an empty or relative PATH
// entry: whoever controls it would otherwise choose what runs. Returns 0 or
// the errno for the failure (ENOENT when nothing was found, the first other
// reason when a candidate exists but cannot run).
int resolveProgram(const char* name, char* path, std::size_t capacity) {
    if (std::strchr(name, '/') != nullptr) {
        if (std::strlen(name) + 1 > capacity) return ENAMETOOLONG;
        std::memcpy(path, name, std::strlen(name) + 1);
        return runnable(path);
    }
    int seen = ENOENT;
    auto consider = [&](const char* directory, std::size_t length) {
        if (!joinPath(path, capacity, directory, length, name)) return false;
        int reason = runnable(path);
        if (reason == 0) return true;
        if (reason != ENOENT && reason != ENOTDIR && seen == ENOENT) seen = reason;
        return false;
    };
    const char* own = ownDirectory();
    if (own[0] == '/' && consider(own, std::strlen(own))) return 0;
    const char* search = std::getenv("PATH");
    while (search != nullptr && *search != '\0') {
        const char* end = std::strchr(search, ':');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - search) : std::strlen(search);
        if (length > 0 && search[0] == '/' && consider(search, length)) return 0;
        search = end != nullptr ? end + 1 : nullptr;
    }
    return seen;
}

// Splits a command line at blanks and tabs into `words`, a copy the caller
// frees, and a null-terminated vector into it. Quoting is not supported: a
// line holding a double quote is refused rather than split differently from
// the way Windows would split it.
int splitCommandLine(const char* line, char** words, char*** vector) {
    if (std::strchr(line, '"') != nullptr) return EINVAL;
    std::size_t length = std::strlen(line);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    char** argv = static_cast<char**>(std::malloc((length / 2 + 2) * sizeof(char*)));
    if (copy == nullptr || argv == nullptr) {
        std::free(copy);
        std::free(argv);
        return ENOMEM;
    }
    std::memcpy(copy, line, length + 1);
    std::size_t count = 0;
    for (char* cursor = copy; *cursor != '\0';) {
        while (*cursor == ' ' || *cursor == '\t') *cursor++ = '\0';
        if (*cursor == '\0') break;
        argv[count++] = cursor;
        while (*cursor != '\0' && *cursor != ' ' && *cursor != '\t') ++cursor;
    }
    argv[count] = nullptr;
    if (count == 0) {
        std::free(copy);
        std::free(argv);
        return EINVAL;
    }
    *words = copy;
    *vector = argv;
    return 0;
}

int nullDevice() {
    static int fd = -1;
    if (fd < 0) fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    return fd;
}

// Runs in the forked child, which may only make async-signal-safe calls: it
// waits for its release, then becomes the job program. It never returns.
[[noreturn]] void runHeldChild(int control, pid_t parent, const char* path, char* const* argv,
                               bool newConsole, int devNull, int highestDescriptor) {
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
    if (getppid() != parent) _exit(127);

    // A clean signal state for the job program, whatever the scheduler's was.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // The job program gets the standard streams and nothing else, whatever
    // the scheduler itself inherited.
    if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < highestDescriptor; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }

    if (newConsole) {
        setsid();
        if (devNull < 0) _exit(127);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
    }

    execv(path, argv);
    _exit(127);
}

// Lets a held child go on into exec. Returns 0, or the errno of a release
// that could not be sent (the child is gone). The socket stays open until the
// thread handle is closed: closed now, while the child is being woken on the
// same socket, the close would wait on the child's side of it; closed later,
// after the exec has closed that side, it costs nothing.
int releaseChild(ChildRecord& record) {
    char go = 1;
    ssize_t sent;
    do {
        sent = send(record.controlFd, &go, 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    record.released = true;
    return sent == 1 ? 0 : sent < 0 ? errno : EPIPE;
}

int remainingMilliseconds(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
    if (left < 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Where the kernel has no pidfds (before Linux 5.3, or under valgrind), the
// ends of children are learned from SIGCHLD instead: its handler writes to a
// close-on-exec pipe that a wait polls, and every wake-up is followed by a
// scan of the waited-for children in order. The pipe is drained before each
// scan, so an end after the scan always wakes the next poll.
int childEnds[2] = {-1, -1};

extern "C" void noteChildEnd(int) {
    int saved = errno;
    char mark = 0;
    ssize_t ignored = write(childEnds[1], &mark, 1);
    (void)ignored;
    errno = saved;
}

int watchChildEndsBySignal() {
    if (childEnds[0] >= 0) return 0;
    if (pipe2(childEnds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    struct sigaction action = {};
    action.sa_handler = noteChildEnd;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGCHLD, &action, nullptr) != 0) {
        int error = errno;
        close(childEnds[0]);
        close(childEnds[1]);
        childEnds[0] = childEnds[1] = -1;
        return error;
    }
    return 0;
}

// Whether the child has ended; it stays waitable, since it is reaped only
// when its process handle is closed.
bool hasEnded(const ChildRecord& record) {
    if (record.reaped) return true;
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(record.pid.load()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno == ECHILD;
    }
    return info.si_pid != 0;
}

// Waits, until `deadline` unless `forever`, for the first of `records` to end.
DWORD waitForFirstEnd(ChildRecord* const* records, DWORD count, bool forever, const timespec& deadline) {
    bool bySignal = false;
    pollfd watched[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        bySignal = bySignal || records[i]->pidfd < 0;
        watched[i] = pollfd{records[i]->pidfd, POLLIN, 0};
    }
    if (bySignal) watched[0] = pollfd{childEnds[0], POLLIN, 0};
    nfds_t polled = bySignal ? 1 : count;
    for (;;) {
        if (bySignal) {
            char marks[64];
            while (read(childEnds[0], marks, sizeof marks) > 0) {
            }
            for (DWORD i = 0; i < count; ++i) {
                if (hasEnded(*records[i])) return WAIT_OBJECT_0 + i;
            }
        }
        int ready = poll(watched, polled, forever ? -1 : remainingMilliseconds(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            failWith(errno);
            return WAIT_FAILED;
        }
        if (ready == 0) return WAIT_TIMEOUT;
        if (bySignal) continue;
        for (DWORD i = 0; i < count; ++i) {
            if ((watched[i].revents & POLLNVAL) != 0) {
                failWith(EBADF);
                return WAIT_FAILED;
            }
            if (watched[i].revents != 0) return WAIT_OBJECT_0 + i;
        }
    }
}

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask) {
    if (processMask == nullptr || systemMask == nullptr) return failWith(EINVAL);
    pid_t pid = 0;
    if (process != kCurrentProcess) {
        ChildRecord* record = recordOf(process, KIND_PROCESS);
        if (record == nullptr) return failWith(EBADF);
        pid = record->pid.load();
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(pid, sizeof set, &set) != 0) return failWith(errno);
    DWORD_PTR mask = 0;
    for (unsigned cpu = 0; cpu < 64; ++cpu) {
        if (CPU_ISSET(cpu, &set)) mask |= DWORD_PTR{1} << cpu;
    }
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    DWORD_PTR system = 0;
    for (long cpu = 0; cpu < configured && cpu < 64; ++cpu) system |= DWORD_PTR{1} << cpu;
    *processMask = mask;
    *systemMask = system | mask;
    return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR processMask) {
    if (processMask == 0) return failWith(EINVAL);
    pid_t pid = 0;
    if (process != kCurrentProcess) {
        ChildRecord* record = recordOf(process, KIND_PROCESS);
        if (record == nullptr) return failWith(EBADF);
        pid = record->pid.load();
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned cpu = 0; cpu < 64; ++cpu) {
        if ((processMask >> cpu) & 1u) CPU_SET(cpu, &set);
    }
    // Sets the affinity of the thread whose id is the process id: a held
    // child has that thread only, and exec passes its affinity on.
    if (sched_setaffinity(pid, sizeof set, &set) != 0) return failWith(errno);
    return TRUE;
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                    DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation) {
    const DWORD supportedFlags = CREATE_SUSPENDED | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS;
    if (applicationName != nullptr || commandLine == nullptr || processAttributes != nullptr ||
        threadAttributes != nullptr || environment != nullptr || currentDirectory != nullptr ||
        startupInfo == nullptr || startupInfo->cb != sizeof(STARTUPINFOA) ||
        startupInfo->dwFlags != 0 || processInformation == nullptr ||
        (creationFlags & ~supportedFlags) != 0 || inheritHandles != TRUE) {
        return failWith(EINVAL);
    }

    char* words = nullptr;
    char** argv = nullptr;
    int error = splitCommandLine(commandLine, &words, &argv);
    if (error != 0) return failWith(error);

    char path[PATH_MAX];
    error = resolveProgram(argv[0], path, sizeof path);
    int index = error == 0 ? freeRecordIndex() : -1;
    if (error == 0 && index < 0) error = EAGAIN;
    bool newConsole = (creationFlags & CREATE_NEW_CONSOLE) != 0;
    int devNull = newConsole ? nullDevice() : -1;
    if (error == 0 && newConsole && devNull < 0) error = errno;
    int pair[2] = {-1, -1};
    if (error == 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) error = errno;
    if (error != 0) {
        std::free(words);
        std::free(argv);
        return failWith(error);
    }

    // For kernels without close_range: the limit, read here since the child
    // may not call sysconf.
    long openMax = sysconf(_SC_OPEN_MAX);
    int highestDescriptor = openMax > 0 && openMax < INT_MAX ? static_cast<int>(openMax) : 1024;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        runHeldChild(pair[1], parent, path, argv, newConsole, devNull, highestDescriptor);
    }
    error = pid < 0 ? errno : 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    close(pair[1]);
    std::free(words);
    std::free(argv);
    if (pid < 0) {
        close(pair[0]);
        return failWith(error);
    }

    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0u));
    error = pidfd >= 0 ? 0 : errno == ENOSYS ? watchChildEndsBySignal() : errno;
    if (error != 0) {
        close(pair[0]);  // the held child reads end of file and leaves
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return failWith(error);
    }

    ChildRecord& record = children[index];
    record.pidfd = pidfd;
    record.controlFd = pair[0];
    record.released = false;
    record.processOpen = true;
    record.threadOpen = true;
    record.reaped = false;
    record.pid = pid;  // last: a set pid tells an interrupt the entry is complete

    processInformation->hProcess = makeHandle(index, KIND_PROCESS);
    processInformation->hThread = makeHandle(index, KIND_THREAD);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);

    if ((creationFlags & CREATE_SUSPENDED) == 0) {
        error = releaseChild(record);
        if (error != 0) {
            signalChild(record, SIGKILL);
            record.threadOpen = false;
            record.processOpen = false;
            tryReap(record, 0);
            releaseIfDone(record);
            return failWith(error);
        }
    }
    return TRUE;
}

DWORD ResumeThread(HANDLE thread) {
    ChildRecord* record = recordOf(thread, KIND_THREAD);
    if (record == nullptr) {
        failWith(EBADF);
        return 0xFFFFFFFFu;
    }
    if (record->released) return 0;  // already running
    int error = releaseChild(*record);
    if (error != 0) {
        failWith(error);
        return 0xFFFFFFFFu;
    }
    return 1;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    (void)exitCode;  // a killed child's status is never read
    ChildRecord* record = recordOf(process, KIND_PROCESS);
    if (record == nullptr) return failWith(EBADF);
    if (record->reaped) return failWith(ESRCH);
    if (signalChild(*record, SIGKILL) != 0) return failWith(errno);
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll != FALSE) {
        failWith(EINVAL);
        return WAIT_FAILED;
    }
    ChildRecord* records[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        records[i] = recordOf(handles[i], KIND_PROCESS);
        if (records[i] == nullptr) {
            failWith(EBADF);
            return WAIT_FAILED;
        }
    }
    timespec deadline{};
    if (milliseconds != INFINITE) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u);
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    return waitForFirstEnd(records, count, milliseconds == INFINITE, deadline);
}

BOOL CloseHandle(HANDLE object) {
    if (object == kCurrentProcess) return TRUE;
    if (ChildRecord* record = recordOf(object, KIND_THREAD)) {
        // A child never released reads end of file here and leaves without
        // running the job program.
        closeControl(*record);
        record->threadOpen = false;
        releaseIfDone(*record);
        return TRUE;
    }
    if (ChildRecord* record = recordOf(object, KIND_PROCESS)) {
        record->processOpen = false;
        tryReap(*record, WNOHANG);
        releaseIfDone(*record);
        return TRUE;
    }
    return failWith(EBADF);
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, void* arguments) {
    (void)languageId;  // one language: the C library's own
    const DWORD required = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS;
    if (flags != required || source != nullptr || buffer == nullptr || size != 0 ||
        arguments != nullptr || messageId > INT_MAX) {
        failWith(EINVAL);
        return 0;
    }
    const char* description = strerrordesc_np(static_cast<int>(messageId));
    if (description == nullptr) {
        failWith(EINVAL);
        return 0;
    }
    std::size_t length = std::strlen(description);
    char* text = static_cast<char*>(std::malloc(length + 2));
    if (text == nullptr) {
        failWith(ENOMEM);
        return 0;
    }
    std::memcpy(text, description, length);
    text[length] = '\n';
    text[length + 1] = '\0';
    *reinterpret_cast<LPSTR*>(buffer) = text;
    return static_cast<DWORD>(length + 1);
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}
