/*
 * Starts child programs with both output streams on pipes, and can run one to its end while
 * collecting what it prints. A successful startChild hands the caller a process id and two read
 * ends, which reapChild later closes and clears. captureOutput does the whole round under a time
 * limit, a size limit and a watch for interrupts, and reportCaptureFailure words its outcome. A
 * descriptor of -1 means closed throughout.
 */
#include "cluster/child.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/process_start.h"
#include "platform/program_paths.h"
#include "report/failure.h"
#include "tools/exit_status.h"

namespace cluster {

namespace {

// Resetting to -1 makes a second call on the same descriptor do nothing, so cleanup paths may
// overlap.
void closeIfOpen(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

}  // namespace

void reportFailure(const char* operation, int error) { report::reportFailure(report::failureOf(operation, error)); }

std::string findOnPath(const char* name) {
    PathWalk walk = walkPath(std::getenv("PATH"));
    const char* directory = nullptr;
    std::size_t length = 0;
    while (nextPathDirectory(&walk, &directory, &length)) {
        std::string candidate = std::string(directory, length) + "/" + name;
        struct stat info;
        // The regular-file test matters because a directory can pass X_OK too.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

int startChild(const std::string& path, const std::vector<std::string>& arguments, Child* child, int input) {
    child->pid = -1;
    child->outFd = -1;
    child->errFd = -1;
    std::vector<char*> argv;
    // The pointers lead into `arguments`, which must stay unchanged until the process has started.
    // Its first word becomes the child's argv[0].
    for (const std::string& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // This holds either /dev/null or a copy of `input`. The copy leaves the caller's descriptor
    // open when this one is closed below, and is numbered 3 or higher, clear of the standard
    // streams.
    int devNull = input >= 0 ? fcntl(input, F_DUPFD_CLOEXEC, 3) : open("/dev/null", O_RDONLY | O_CLOEXEC);
    int error = 0;
    if (devNull < 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        error = errno;
    } else {
        // Bound to this program by SIGINT, which srun passes on to its task
        // at once; in a group of its own, which a terminal's Ctrl-C does not
        // reach. The interrupts this program blocks for its signalfd are
        // open in the child.
        posix_platform::ProcessStart start;
        start.path = path.c_str();
        start.argv = argv.data();
        start.standard[0] = devNull;
        start.standard[1] = outPipe[1];
        start.standard[2] = errPipe[1];
        start.group = posix_platform::GROUP_OWN;
        start.deathSignal = SIGINT;
        posix_platform::StartedProcess started;
        error = posix_platform::startProcess(start, nullptr, &started);
        if (error == 0) {
            child->pid = started.pid;
            child->outFd = outPipe[0];
            child->errFd = errPipe[0];
            // The read ends now belong to `child`; -1 keeps the cleanup below from closing them.
            outPipe[0] = -1;
            errPipe[0] = -1;
        }
    }
    closeIfOpen(&devNull);
    closeIfOpen(&outPipe[0]);
    // The write ends must be closed here even on success: while this process held one, reading the
    // pipe would never reach its end.
    closeIfOpen(&outPipe[1]);
    closeIfOpen(&errPipe[0]);
    closeIfOpen(&errPipe[1]);
    return error;
}

int reapChild(Child* child) {
    // Closing the pipes before waiting keeps a child that is still writing from blocking on a full
    // pipe that nobody reads.
    closeIfOpen(&child->outFd);
    closeIfOpen(&child->errFd);
    int status = 0;
    while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
    }
    child->pid = -1;
    child->endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return tools::exitStatusOf(status);
}

void signalChild(const Child& child, int signal) {
    // The negative id addresses the whole process group that startChild asked for. The guard
    // matters: after reaping, pid is -1, and negating that would signal process 1.
    if (child.pid > 0) kill(-child.pid, signal);
}

long long nowMs() {
    timespec now;
    // The monotonic clock keeps deadlines right when the system time is set.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int takeInterrupt(int signals) {
    pollfd waiting = {signals, POLLIN, 0};
    // A timeout of 0 makes this a check that does not wait; 0 is returned when no signal is
    // pending.
    if (signals < 0 || poll(&waiting, 1, 0) != 1) return 0;
    signalfd_siginfo info;
    if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

// Returns 0 or an errno value. An interrupt also returns 0, so callers must look at `interrupt` as
// well. When the start itself fails, `status` is left untouched.
int captureOutput(const std::string& path, const std::vector<std::string>& arguments, const CaptureLimits& limits,
                  std::string* out, int* status, int* signal, int* interrupt) {
    *interrupt = 0;
    *signal = 0;
    std::size_t taken = 0;  // bytes read from both pipes
    bool errMidLine = false;  // what passed through to standard error ended within a line
    Child child;
    int error = startChild(path, arguments, &child);
    if (error != 0) return error;
    // One deadline covers the whole run, so a child that keeps printing cannot extend it.
    long long deadline = nowMs() + limits.timeoutMs;
    // Both pipes are read as they fill, so that neither stream can block the
    // child while the other is read.
    char buffer[4096];
    while (child.outFd >= 0 || child.errFd >= 0) {
        long long left = deadline - nowMs();
        if (left <= 0) {
            error = ETIMEDOUT;
            break;
        }
        // poll skips negative descriptors, so a closed pipe drops out of the wait while the other
        // is still read.
        pollfd fds[3] = {{child.outFd, POLLIN, 0}, {child.errFd, POLLIN, 0}, {limits.signals, POLLIN, 0}};
        if (poll(fds, 3, static_cast<int>(left)) < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (fds[2].revents != 0 && (*interrupt = takeInterrupt(limits.signals)) != 0) break;
        for (int k = 0; k < 2; ++k) {
            // Any event leads to a read, not just POLLIN: a hang-up may come alone, and the read
            // then returns 0 and closes the pipe.
            if (fds[k].revents == 0) continue;
            int* fd = k == 0 ? &child.outFd : &child.errFd;
            ssize_t got = read(*fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                closeIfOpen(fd);
                continue;
            }
            taken += static_cast<std::size_t>(got);
            // The limit counts both streams together and is checked before storing, so the chunk
            // that crosses it is dropped.
            if (taken > kMaxAnswerBytes) {
                error = EFBIG;
                break;
            }
            if (k == 0) {
                out->append(buffer, static_cast<std::size_t>(got));
            } else if (limits.err != nullptr) {
                limits.err->append(buffer, static_cast<std::size_t>(got));
            } else {
                std::fwrite(buffer, 1, static_cast<std::size_t>(got), stderr);
                std::fflush(stderr);
                errMidLine = buffer[got - 1] != '\n';
            }
        }
        // The break above leaves only the loop over the two pipes; this one ends the reading.
        if (error != 0) break;
    }
    // A query that is not waited for any longer only reads: ending it
    // outright loses nothing.
    bool endedHere = child.outFd >= 0 || child.errFd >= 0;
    // A pipe still open means the loop was left early. The kill must precede reapChild, which
    // waits without a time limit.
    if (endedHere) signalChild(child, SIGKILL);
    *status = reapChild(&child);
    // A signal is passed on only for a child that was not killed here, so this function's own
    // SIGKILL is not reported as the child's end.
    if (!endedHere) *signal = child.endSignal;
    // A report of this program's own then starts a line of its own.
    if (errMidLine) std::fputc('\n', stderr);
    return error;
}

// Returns true when it reported something. An error outranks a signal, and a nonzero exit status
// is not looked at, so that is left to the caller.
bool reportCaptureFailure(const char* command, int error, int signal) {
    if (error == EFBIG) {
        // The shift by 20 turns bytes into units of 1048576.
        std::fprintf(stderr, "scheduler-cluster: %s printed more than %zu MB for one question, so it was ended\n",
                     command, kMaxAnswerBytes >> 20);
    } else if (error != 0) {
        std::string what = std::string("running ") + command;
        reportFailure(what.c_str(), error);
        return true;
    } else if (signal != 0) {
        std::fprintf(stderr, "scheduler-cluster: %s ended by signal %d\n", command, signal);
    } else {
        return false;
    }
    std::fflush(stderr);
    return true;
}

}  // namespace cluster
