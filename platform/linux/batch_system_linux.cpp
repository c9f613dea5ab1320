// A batch's needs on Linux: descriptors behind file handles, /bin/sh, a job's
// process group (each job leads a session of its own), and the kernel's own
// processor set, as large as it is.
#include "platform/batch_system.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/child_table.h"
#include "platform/linux/held_start.h"
#include "platform/linux/job_remains.h"

extern char** environ;

using namespace posix_platform;

HANDLE openNullInput() {
    int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        failWith(errno);
        return nullptr;
    }
    return makeFileHandle(fd);
}

HANDLE createJobOutput(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        failWith(errno);
        return nullptr;
    }
    return makeFileHandle(fd);
}

HANDLE appendJobOutput(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        failWith(errno);
        return nullptr;
    }
    return makeFileHandle(fd);
}

BOOL makeFolder(const char* path) {
    if (mkdir(path, 0777) == 0) return TRUE;
    int error = errno;
    struct stat info;
    if (error == EEXIST && stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return TRUE;
    return failWith(error);
}

std::FILE* openTextForWriting(const char* path) {
    std::FILE* file = std::fopen(path, "we");
    if (file == nullptr) failWith(errno);
    return file;
}

std::FILE* openTextForAppending(const char* path) {
    std::FILE* file = std::fopen(path, "ae");
    if (file == nullptr) failWith(errno);
    return file;
}

// "--" ends the shell's options, so that a command that begins with a dash
// is a command and never the shell's own option.
const char* shellCommandPrefix() { return "/bin/sh -c -- "; }

bool shellTakesQuotedCommand() { return true; }

const char* shellCommandSuffix() { return ""; }

bool shellIsCmdExe() { return false; }

bool isProgramNotFound(DWORD error) { return error == ENOENT; }

const char* programSearchText() { return "in scheduler-batch's own folder, then in each absolute folder of PATH"; }

char** ownEnvironment() { return environ; }

// The job's pid names its group until it is reaped, since a zombie keeps its
// pid; a job that left its group (or never led one) is still signalled itself.
// From the first call on, the job's zombie is kept, and its end is not told,
// until nothing of it is left (job_remains.h): the group stays reachable by
// the SIGKILL that follows whether or not the job itself has ended.
BOOL endJobTree(HANDLE process, bool force) {
    ChildRecord* record = recordOf(process, KIND_PROCESS);
    if (record == nullptr) return failWith(EBADF);
    if (record->reaped.load()) return failWith(ESRCH);
    // A job just released may not have run its exec yet, and would drop the
    // signal: it is sent once the job runs its program.
    awaitReleasedExec(*record);
    noteJobStart(*record);
    record->endingTree = true;
    int signal = force ? SIGKILL : SIGTERM;
    bool group = kill(-record->pid.load(), signal) == 0;
    int error = signalChild(*record, signal) == 0 ? 0 : errno;
    if (force) {
        record->treeForced = true;
        jobRemainsRun(*record, true);
    }
    // A job that has ended is no failure to end it: its remains were sent
    // the signal all the same.
    if (error != 0 && !group && error != ESRCH) return failWith(error);
    return TRUE;
}

bool exitCodeSignal(DWORD code, int* signal) {
    if (code < kExitCodeBySignal || code == STILL_ACTIVE) return false;
    *signal = static_cast<int>(code - kExitCodeBySignal);
    return true;
}

bool isPassingFailure(DWORD error) {
    return error == EAGAIN || error == EMFILE || error == ENFILE || error == ENOMEM;
}

// The kernel refuses a set smaller than its own (EINVAL): the set doubles
// until it is large enough.
int readOwnProcessors(int* processors, int capacity) {
    for (int size = 1024; size <= (1 << 22); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<unsigned>(size));
        if (set == nullptr) {
            failWith(ENOMEM);
            return -1;
        }
        std::size_t bytes = CPU_ALLOC_SIZE(static_cast<unsigned>(size));
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) != 0) {
            int error = errno;
            CPU_FREE(set);
            if (error == EINVAL) continue;
            failWith(error);
            return -1;
        }
        int count = 0;
        for (int cpu = 0; cpu < size; ++cpu) {
            if (!CPU_ISSET_S(static_cast<unsigned>(cpu), bytes, set)) continue;
            if (count < capacity) processors[count] = cpu;
            ++count;
        }
        CPU_FREE(set);
        return count;
    }
    failWith(EINVAL);
    return -1;
}

BOOL pinToProcessor(HANDLE process, int processor) {
    ChildRecord* record = recordOf(process, KIND_PROCESS);
    if (record == nullptr) return failWith(EBADF);
    if (processor < 0) return failWith(EINVAL);
    unsigned size = static_cast<unsigned>(processor) + 1;
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) return failWith(ENOMEM);
    std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    CPU_SET_S(static_cast<unsigned>(processor), bytes, set);
    int result = sched_setaffinity(record->pid.load(), bytes, set);
    int error = errno;
    CPU_FREE(set);
    return result == 0 ? TRUE : failWith(error);
}

BOOL pinToProcessors(HANDLE process, const int* processors, int count) {
    ChildRecord* record = recordOf(process, KIND_PROCESS);
    if (record == nullptr) return failWith(EBADF);
    if (count <= 0) return failWith(EINVAL);
    int highest = 0;
    for (int i = 0; i < count; ++i) {
        if (processors[i] < 0) return failWith(EINVAL);
        if (processors[i] > highest) highest = processors[i];
    }
    unsigned size = static_cast<unsigned>(highest) + 1;
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) return failWith(ENOMEM);
    std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    for (int i = 0; i < count; ++i) CPU_SET_S(static_cast<unsigned>(processors[i]), bytes, set);
    int result = sched_setaffinity(record->pid.load(), bytes, set);
    int error = errno;
    CPU_FREE(set);
    return result == 0 ? TRUE : failWith(error);
}

const char* processorTopologyFolder() { return "/sys/devices/system/cpu"; }

BOOL readProcessorPlaces(const int* processors, int count, int* core, int* cache, int* package, int* node) {
    (void)processors;
    (void)count;
    (void)core;
    (void)cache;
    (void)package;
    (void)node;
    return failWith(ENOSYS);
}

BOOL createOutputPipe(HANDLE* readEnd, HANDLE* writeEnd) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) return failWith(errno);
    // Only this process reads, and never waits in the read.
    if (fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) {
        int error = errno;
        close(ends[0]);
        close(ends[1]);
        return failWith(error);
    }
    *readEnd = makeFileHandle(ends[0]);
    *writeEnd = makeFileHandle(ends[1]);
    return TRUE;
}

BOOL readAvailable(HANDLE input, char* buffer, DWORD size, long* got) {
    int fd = fileDescriptorOf(input);
    if (fd < 0) return failWith(EBADF);
    for (;;) {
        ssize_t read = ::read(fd, buffer, size);
        if (read >= 0) {
            *got = static_cast<long>(read);
            return TRUE;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            *got = -1;
            return TRUE;
        }
        return failWith(errno);
    }
}
