#include "tools/child_capture.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/program_paths.h"

namespace tools {

std::string findOnPath(const char* name) {
    PathWalk walk = walkPath(std::getenv("PATH"));
    const char* directory = nullptr;
    std::size_t length = 0;
    while (nextPathDirectory(&walk, &directory, &length)) {
        std::string candidate = std::string(directory, length) + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

long long nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void signalChild(const Child& child, int signal) {
    pid_t pid = static_cast<pid_t>(child.process);
    if (pid > 0) kill(child.grouped ? -pid : pid, signal);
}

int takeInterrupt(int signals) {
    pollfd waiting = {signals, POLLIN, 0};
    if (signals < 0 || poll(&waiting, 1, 0) != 1) return 0;
    signalfd_siginfo info;
    if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

namespace {

// What a capture has taken so far.
struct Capture {
    std::size_t taken = 0;    // bytes read from both pipes
    bool errMidLine = false;  // what passed through to standard error ended within a line
};

// Reads what is there on one of the child's pipes into `out`, `limits.err`
// or standard error; at the stream's end, or on a read error that no later
// read would cure, closes it. EFBIG past the bound, else 0.
int takeStream(Child* child, ChildStream stream, const CaptureLimits& limits, std::string* out, Capture* capture) {
    char buffer[4096];
    std::size_t got = 0;
    report::Failure error = readChild(child, stream, buffer, sizeof buffer, &got);
    if (error.code != 0 || got == 0) {
        closeChildStream(child, stream);
        return 0;
    }
    capture->taken += got;
    if (capture->taken > kMaxAnswerBytes) return EFBIG;
    if (stream == CHILD_OUTPUT) {
        out->append(buffer, got);
    } else if (limits.err != nullptr) {
        limits.err->append(buffer, got);
    } else {
        std::fwrite(buffer, 1, got, stderr);
        std::fflush(stderr);
        capture->errMidLine = buffer[got - 1] != '\n';
    }
    return 0;
}

}  // namespace

int captureOutput(const std::vector<std::string>& command, const CaptureLimits& limits, std::string* out,
                  int* status, int* signal, int* interrupt) {
    *interrupt = 0;
    *signal = 0;
    std::vector<const char*> arguments = argumentsOf(command);
    ChildStart start;
    start.arguments = arguments.data();
    start.input = CHILD_INPUT_NULL;
    start.errorPiped = true;
    start.binding = CHILD_OWN_GROUP;
    Child child;
    report::Failure started = startChild(start, &child);
    if (started.code != 0) return started.code;
    long long deadline = nowMs() + limits.timeoutMs;
    Capture capture;
    int error = 0;
    // Both pipes are read as they fill, so that neither stream can block the
    // child while the other is read.
    while (error == 0 && (child.output != kNoEnd || child.error != kNoEnd)) {
        long long left = deadline - nowMs();
        if (left <= 0) {
            error = ETIMEDOUT;
            break;
        }
        pollfd fds[3] = {{static_cast<int>(child.output), POLLIN, 0},
                         {static_cast<int>(child.error), POLLIN, 0},
                         {limits.signals, POLLIN, 0}};
        if (poll(fds, 3, static_cast<int>(left)) < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (fds[2].revents != 0 && (*interrupt = takeInterrupt(limits.signals)) != 0) break;
        if (fds[0].revents != 0) error = takeStream(&child, CHILD_OUTPUT, limits, out, &capture);
        if (error == 0 && fds[1].revents != 0) error = takeStream(&child, CHILD_ERROR, limits, out, &capture);
    }
    // A query that is not waited for any longer only reads: ending it
    // outright loses nothing.
    bool endedHere = child.output != kNoEnd || child.error != kNoEnd;
    if (endedHere) signalChild(child, SIGKILL);
    *status = 0;
    finishChild(&child, status, nullptr);
    if (!endedHere) *signal = child.endSignal;
    // A report of this program's own then starts a line of its own.
    if (capture.errMidLine) std::fputc('\n', stderr);
    return error;
}

}  // namespace tools
