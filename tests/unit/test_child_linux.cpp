// The tools' one child wrapper on Linux, seen from outside the child: what
// its standard streams lead to, that it holds no other descriptor (neither
// this process's ends of its own pipes nor another child's), which process
// group it is in; and the bounded capture the cluster asks Slurm through.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/hang_guard.h"
#include "tools/child.h"
#include "tools/child_capture.h"

namespace {

// Ends the child whatever the test's outcome: the group's SIGKILL, then its
// reap.
struct ChildGuard {
    tools::Child child;
    ~ChildGuard() {
        if (child.process <= 0) return;
        tools::signalChild(child, SIGKILL);
        int status = 0;
        tools::finishChild(&child, &status, nullptr);
    }
};

std::set<int> openNow(pid_t pid) {
    std::set<int> found;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) return found;
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') found.insert(std::atoi(entry->d_name));
    }
    closedir(directory);
    return found;
}

// The descriptors `pid` holds once it has settled: a program may open a
// file or two for a moment as it starts, while one it was handed stays.
std::set<int> descriptorsOf(pid_t pid) {
    const std::set<int> standard = {0, 1, 2};
    auto deadline = std::chrono::steady_clock::now() + hangGuard(10);
    std::set<int> found = openNow(pid);
    while (found != standard && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        found = openNow(pid);
    }
    return found;
}

// Where descriptor `fd` of `pid` leads, as /proc shows it: a path, or
// "pipe:[INODE]".
std::string targetOf(const std::string& pid, int fd) {
    std::string path = "/proc/" + pid + "/fd/" + std::to_string(fd);
    char link[256];
    ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
    if (length < 0) return "closed";
    return std::string(link, static_cast<std::size_t>(length));
}

std::string pipeOf(std::intptr_t end) {
    struct stat info;
    if (fstat(static_cast<int>(end), &info) != 0) return "none";
    return "pipe:[" + std::to_string(info.st_ino) + "]";
}

// Whether `pid` is there and not yet ended: a zombie, which its new parent
// has still to reap, has ended.
bool runs(pid_t pid) {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr) return false;
    char state = '?';
    int scanned = std::fscanf(stat, "%*d (%*[^)]) %c", &state);
    std::fclose(stat);
    return scanned == 1 && state != 'Z' && state != 'X';
}

// What each tool does at its start (markInheritedDescriptorsCloseOnExec):
// the descriptors this process inherited, from ctest or a wrapper around
// it, are made close-on-exec. The wrapper's promise is for the descriptors
// its callers make, which are close-on-exec from their creation; the tools
// rely on the start for the rest, and on a kernel without close_range the
// child's own step leaves them as they are.
void markInheritedCloseOnExec() {
    for (int fd : openNow(getpid())) {
        if (fd > 2) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
}

bool closedOnExec(std::intptr_t end) {
    int flags = fcntl(static_cast<int>(end), F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(ToolChildLinux, OneStartTable) {
    std::string sleep = tools::findOnPath("sleep");
    if (sleep.empty()) GTEST_SKIP() << "needs sleep on PATH";
    markInheritedCloseOnExec();
    const std::vector<std::string> words = {sleep, "60"};
    std::vector<const char*> arguments = tools::argumentsOf(words);
    struct Case {
        const char* name;
        tools::ChildInput input;
        bool errorPiped;
        tools::ChildBinding binding;
    };
    const Case cases[] = {
        {"as scheduler-plan starts the scheduler", tools::CHILD_INPUT_OWN, false, tools::CHILD_RELAYED},
        {"as the cluster asks Slurm", tools::CHILD_INPUT_NULL, true, tools::CHILD_OWN_GROUP},
        {"as the cluster starts a node's srun", tools::CHILD_INPUT_GIVEN, true, tools::CHILD_OWN_GROUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int given[2];
        ASSERT_EQ(pipe2(given, O_CLOEXEC), 0);
        tools::ChildStart start;
        start.arguments = arguments.data();
        start.input = c.input;
        start.inputFrom = given[0];
        start.errorPiped = c.errorPiped;
        start.binding = c.binding;
        ChildGuard first;
        report::Failure error = tools::startChild(start, &first.child);
        ASSERT_EQ(error.code, 0) << error.what;
        // A second child, started while the first runs, gets none of the
        // first one's descriptors.
        tools::ChildStart other;
        other.arguments = arguments.data();
        other.binding = tools::CHILD_OWN_GROUP;
        ChildGuard second;
        error = tools::startChild(other, &second.child);
        ASSERT_EQ(error.code, 0) << error.what;

        pid_t pid = static_cast<pid_t>(first.child.process);
        std::string id = std::to_string(pid);
        EXPECT_EQ(descriptorsOf(pid), (std::set<int>{0, 1, 2}));
        EXPECT_EQ(descriptorsOf(static_cast<pid_t>(second.child.process)), (std::set<int>{0, 1, 2}));
        const std::string input = c.input == tools::CHILD_INPUT_NULL    ? "/dev/null"
                                  : c.input == tools::CHILD_INPUT_GIVEN ? pipeOf(given[0])
                                                                        : targetOf("self", 0);
        EXPECT_EQ(targetOf(id, 0), input);
        EXPECT_EQ(targetOf(id, 1), pipeOf(first.child.output));
        EXPECT_EQ(targetOf(id, 2), c.errorPiped ? pipeOf(first.child.error) : targetOf("self", 2));
        EXPECT_EQ(first.child.error != tools::kNoEnd, c.errorPiped);
        EXPECT_TRUE(closedOnExec(first.child.output));
        EXPECT_TRUE(!c.errorPiped || closedOnExec(first.child.error));
        EXPECT_EQ(getpgid(pid), c.binding == tools::CHILD_OWN_GROUP ? pid : getpgrp());
        close(given[0]);
        close(given[1]);
    }
}

TEST(ToolChildLinux, TheRelayTakesOneChildAtATime) {
    std::string sleep = tools::findOnPath("sleep");
    if (sleep.empty()) GTEST_SKIP() << "needs sleep on PATH";
    const std::vector<std::string> words = {sleep, "60"};
    std::vector<const char*> arguments = tools::argumentsOf(words);
    tools::ChildStart start;
    start.arguments = arguments.data();
    ChildGuard first;
    ASSERT_EQ(tools::startChild(start, &first.child).code, 0);
    // The relay would pass interrupts on to the second alone.
    ChildGuard second;
    EXPECT_EQ(tools::startChild(start, &second.child).code, EBUSY);
    EXPECT_EQ(second.child.process, 0);
    tools::signalChild(first.child, SIGKILL);
    int status = 0;
    ASSERT_EQ(tools::finishChild(&first.child, &status, nullptr).code, 0);
    EXPECT_EQ(status, 128 + SIGKILL);
    EXPECT_EQ(first.child.endSignal, SIGKILL);
    ASSERT_EQ(tools::startChild(start, &second.child).code, 0);
}

TEST(ToolChildLinux, OneCaptureTable) {
    std::string shell = tools::findOnPath("sh");
    if (shell.empty()) GTEST_SKIP() << "needs sh on PATH";
    const int enough = static_cast<int>(std::chrono::milliseconds(hangGuard(10)).count());
    struct Case {
        const char* name;
        const char* script;
        int timeoutMs;
        int error;  // what the capture returns
        const char* out;
        const char* err;
        int status;
        int signal;
    };
    const Case cases[] = {
        {"its output, error and status", "echo out; echo err >&2; exit 3", enough, 0, "out\n", "err\n", 3, 0},
        {"ended by a signal of its own", "echo before; kill -TERM $$", enough, 0, "before\n", "", 128 + SIGTERM,
         SIGTERM},
        {"reading its input at once", "cat; echo read", enough, 0, "read\n", "", 0, 0},
        {"printing past the bound", "exec cat /dev/zero", enough, EFBIG, nullptr, "", 128 + SIGKILL, 0},
        {"outlasting its deadline", "sleep 60", 200, ETIMEDOUT, "", "", 128 + SIGKILL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        std::string err;
        int status = -1;
        int signal = -1;
        int interrupt = -1;
        tools::CaptureLimits limits = {-1, c.timeoutMs, &err};
        int error = tools::captureOutput({shell, "-c", c.script}, limits, &out, &status, &signal, &interrupt);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(c.out == nullptr || out == c.out) << out.substr(0, 80);
        EXPECT_LE(out.size(), tools::kMaxAnswerBytes);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(signal, c.signal);
        EXPECT_EQ(interrupt, 0);
    }
}

// A command past its deadline is ended with its whole group: what it
// started in the background does not run on.
TEST(ToolChildLinux, ACaptureEndsTheCommandsGroup) {
    std::string shell = tools::findOnPath("sh");
    if (shell.empty()) GTEST_SKIP() << "needs sh on PATH";
    std::string out;
    int status = 0;
    int signal = 0;
    int interrupt = 0;
    tools::CaptureLimits limits = {-1, 500, nullptr};
    int error = tools::captureOutput({shell, "-c", "sleep 60 & echo $!; wait"}, limits, &out, &status, &signal,
                                     &interrupt);
    ASSERT_EQ(error, ETIMEDOUT);
    pid_t background = static_cast<pid_t>(std::atoi(out.c_str()));
    ASSERT_GT(background, 0) << out;
    auto deadline = std::chrono::steady_clock::now() + hangGuard(10);
    while (runs(background) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool gone = !runs(background);
    if (!gone) kill(background, SIGKILL);
    EXPECT_TRUE(gone) << "the background sleep " << background << " outlived its command";
}

// An interrupt waiting on the signalfd ends the command at once, and is
// given back.
TEST(ToolChildLinux, AnInterruptEndsACapture) {
    std::string sleep = tools::findOnPath("sleep");
    if (sleep.empty()) GTEST_SKIP() << "needs sleep on PATH";
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGUSR1);
    sigset_t previous;
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &interrupts, &previous), 0);
    int signals = signalfd(-1, &interrupts, SFD_CLOEXEC);
    ASSERT_GE(signals, 0);
    kill(getpid(), SIGUSR1);
    std::string out;
    int status = 0;
    int signal = 0;
    int interrupt = 0;
    const int enough = static_cast<int>(std::chrono::milliseconds(hangGuard(10)).count());
    tools::CaptureLimits limits = {signals, enough, nullptr};
    int error = tools::captureOutput({sleep, "60"}, limits, &out, &status, &signal, &interrupt);
    close(signals);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(interrupt, SIGUSR1);
    EXPECT_EQ(status, 128 + SIGKILL);
}

}  // namespace
