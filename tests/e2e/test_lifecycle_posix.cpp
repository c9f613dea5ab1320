// How the scheduler's children live and end on Linux: interrupts, a scheduler
// killed outright, what the jobs start themselves, a stop from the terminal,
// hostile starts, and what the scheduler holds over many jobs. The descriptor
// probe stands in for the job program, or does the work of a script that
// stands in for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/child_process.h"
#include "support/hang_guard.h"
#include "support/program_folder.h"
#include "support/own_children.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kOldKernelLauncher = OLD_KERNEL_PATH;

struct ChildRecord {
    std::string argument;
    int pid;
    int ownSession;
    std::string descriptors;
    std::string standardStreams[3];
    int parentDescriptors;
    int parentChildren;
};

struct StartOptions {
    std::vector<int> ignoredSignals;  // ignored when the scheduler starts
    bool allSignalsBlocked = false;
    bool standardStreamsClosed = false;
    bool ownProcessGroup = false;  // as a shell starts a job: a terminal's stops then stop it
    bool ownSession = false;       // setsid: its process group is orphaned, and a stop's default does nothing
    int output = -1;               // standard output on this descriptor instead of the output file
    bool oldKernel = false;        // through old_kernel: the fork path
};

// The state letter of /proc/PID/stat (R, S, T, Z...), or 0 when it is gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    std::string::size_type close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// The parent's pid from /proc/PID/stat, or 0 when it is gone.
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    std::string::size_type close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// A process is over once it is gone or a zombie.
bool ended(int pid) {
    char state = processState(pid);
    return state == 0 || state == 'Z';
}

// Longer than any honest run here takes, shorter than CTest's limit for a
// test, so that a scheduler that hangs fails its test and is still ended.
// Five thousand jobs under the sanitizers on two busy processors took 85 s
// (17 ms a job); the guard there is 400 s.
const std::chrono::seconds kRunDeadline = hangGuard(40);

void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// A scheduler ended by a signal must die by it, not exit with 128 + n: a
// shell that runs it goes on after an exit, but not after a death by SIGINT.
::testing::AssertionResult killedBy(int status, int signal) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == signal) return ::testing::AssertionSuccess();
    if (WIFSIGNALED(status)) return ::testing::AssertionFailure() << "killed by " << strsignal(WTERMSIG(status));
    return ::testing::AssertionFailure() << "raw wait status " << status << ", not killed by " << strsignal(signal);
}

::testing::AssertionResult exitedWith(int status, int code) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == code) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "raw wait status " << status << ", not an exit with " << code;
}

std::string states(const std::vector<pid_t>& pids) {
    std::string text;
    for (pid_t pid : pids) text += std::to_string(pid) + ":" + processState(pid) + " ";
    return text;
}

// Polls until `holds` is true of every pid, for at most the hang guard of ten
// seconds.
template <typename Predicate>
bool eventually(const std::vector<pid_t>& pids, Predicate holds) {
    auto deadline = std::chrono::steady_clock::now() + hangGuard(10);
    for (;;) {
        bool all = std::all_of(pids.begin(), pids.end(), holds);
        if (all || std::chrono::steady_clock::now() >= deadline) return all;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class Lifecycle : public ::testing::Test {
protected:
    fs::path folder;
    fs::path records;
    fs::path output;
    std::vector<pid_t> schedulers;  // started and not yet reaped

    void SetUp() override {
        // A child of a scheduler that ends comes to this process, not to init:
        // tear-down can then end it by a pid that no one else can have.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << "PR_SET_CHILD_SUBREAPER failed on error " << errno;
        ProgramFolder made = makeSchedulerFolder(SCHEDULER_PATH, PROBE_PATH);
        folder = made.path;
        records = made.records;
        output = folder / "out.txt";
        setenv("PROBE_RECORDS", records.c_str(), 1);
        setenv("PROBE_MS_PER_SECOND", "100", 1);
    }

    // Whatever the test's outcome: every scheduler it started is ended, then
    // every process left of them. Once a scheduler is reaped its remaining
    // children are this process's own, so each pid here is still theirs.
    void TearDown() override {
        for (pid_t pid : schedulers) {
            kill(pid, SIGKILL);
            reap(pid);
        }
        schedulers.clear();
        for (std::vector<pid_t> left = ownChildren(); !left.empty(); left = ownChildren()) {
            for (pid_t pid : left) {
                kill(pid, SIGKILL);
                reap(pid);
            }
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    pid_t start(const std::vector<std::string>& arguments, const StartOptions& options = {}) {
        std::vector<std::string> words = {(folder / "scheduler").string()};
        if (options.oldKernel) words.insert(words.begin(), kOldKernelLauncher);
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.standardStreamsClosed) {
            for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&actions, fd);
        } else if (options.output >= 0) {
            posix_spawn_file_actions_adddup2(&actions, options.output, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        short flags = 0;
        if (options.allSignalsBlocked) {
            sigset_t all;
            sigfillset(&all);
            posix_spawnattr_setsigmask(&attributes, &all);
            flags |= POSIX_SPAWN_SETSIGMASK;
        }
        if (options.ownProcessGroup) {
            posix_spawnattr_setpgroup(&attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        if (options.ownSession) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attributes, flags);
        // Ignored dispositions pass on to the spawned program; this process
        // ignores them only for the moment of the spawn.
        std::vector<struct sigaction> saved(options.ignoredSignals.size());
        for (std::size_t i = 0; i < options.ignoredSignals.size(); ++i) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigaction(options.ignoredSignals[i], &ignore, &saved[i]);
        }
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        for (std::size_t i = 0; i < options.ignoredSignals.size(); ++i) {
            sigaction(options.ignoredSignals[i], &saved[i], nullptr);
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        EXPECT_EQ(spawned, 0);
        if (spawned == 0) schedulers.push_back(pid);
        return pid;
    }

    // Waits for the scheduler's end and returns its raw wait status; one that
    // has not ended by the deadline fails the test and is left to tear-down.
    int finish(pid_t pid) {
        auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
        int status = 0;
        pid_t waited = waitpid(pid, &status, WNOHANG);
        while ((waited == 0 || (waited < 0 && errno == EINTR)) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            waited = waitpid(pid, &status, WNOHANG);
        }
        if (waited != pid) {
            ADD_FAILURE() << "scheduler " << pid << " did not end within " << kRunDeadline.count() << " s";
            return -1;
        }
        schedulers.erase(std::find(schedulers.begin(), schedulers.end(), pid));
        return status;
    }

    // Makes the job program a script that runs the probe as its work, in a
    // child of its own, and records that child's pid (the name of a file in
    // `grandchildren`) before the job can end. A job of an even duration
    // waits for its work, as a wrapper around the real program does; one of
    // an odd duration ends at once and leaves its work running.
    void useScriptJobProgram() {
        useScriptJobProgram("\"$dir/real_busy\" \"$1\" &\n"
                            "work=$!\n"
                            ": > \"$dir/grandchildren/$work\"\n"
                            "[ $(( $1 % 2 )) -eq 1 ] || wait \"$work\"\n");
    }

    // The job program as a script of `body`, with `dir` its folder, where the
    // probe is `real_busy`.
    void useScriptJobProgram(const std::string& body) {
        fs::remove(folder / "busyWork_64.exe");
        fs::copy_file(PROBE_PATH, folder / "real_busy", fs::copy_options::overwrite_existing);
        fs::create_directories(folder / "grandchildren");
        std::ofstream script(folder / "busyWork_64.exe");
        script << "#!/bin/sh\ndir=$(dirname \"$0\")\n" << body;
        script.close();
        fs::permissions(folder / "busyWork_64.exe", fs::perms::owner_all);
    }

    // Waits until the work of `count` jobs has started, for at most the hang
    // guard of ten seconds, and returns its pids.
    std::vector<pid_t> waitForGrandchildren(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + hangGuard(10);
        std::vector<pid_t> found;
        for (;;) {
            found.clear();
            for (const fs::directory_entry& entry : fs::directory_iterator(folder / "grandchildren")) {
                found.push_back(std::atoi(entry.path().filename().c_str()));
            }
            if (found.size() >= count || std::chrono::steady_clock::now() >= deadline) return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // True while `pid` is a job's work of this test, and not a zombie: the
    // program it runs tells it from a process that took its pid since.
    bool runsWork(pid_t pid) {
        std::string command = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
        std::string work = (folder / "real_busy").string();
        char state = processState(pid);
        return command.compare(0, work.size() + 1, work + '\0') == 0 && state != 0 && state != 'Z';
    }

    std::vector<ChildRecord> readRecords() {
        std::vector<ChildRecord> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(records)) {
            std::istringstream in(readWhole(entry.path()));
            ChildRecord record{};
            in >> record.argument >> record.pid >> record.ownSession >> record.descriptors >>
                record.standardStreams[0] >> record.standardStreams[1] >> record.standardStreams[2] >>
                record.parentDescriptors >> record.parentChildren;
            if (in) found.push_back(record);
        }
        return found;
    }

    // Waits until `count` children have started, for at most the hang guard
    // of ten seconds.
    std::vector<ChildRecord> waitForChildren(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + hangGuard(10);
        std::vector<ChildRecord> found = readRecords();
        while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            found = readRecords();
        }
        return found;
    }

    void expectCleanStart(const ChildRecord& record) {
        EXPECT_EQ(record.descriptors, "0,1,2") << "child " << record.argument;
        for (const std::string& stream : record.standardStreams) EXPECT_EQ(stream, "/dev/null");
        EXPECT_EQ(record.ownSession, 1) << "child " << record.argument << " shares the scheduler's session";
    }
};

// Descriptors of this process that a program it starts inherits.
int inheritableDescriptors() {
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(entry.path().filename().c_str());
        int flags = fcntl(fd, F_GETFD);
        if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0) ++count;
    }
    return count;
}

// How many of `jobs` long jobs run at once: one per usable processor.
std::size_t runningAtOnce(std::size_t jobs) { return std::min(usableProcessors().size(), jobs); }

int countLines(const std::string& text, const std::string& prefix) {
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
}

TEST_F(Lifecycle, AnInterruptEndsAndReapsEveryChildAndEndsTheSchedulerLikeIt) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
        const std::size_t running = runningAtOnce(3);
        pid_t scheduler = start({"0", "600", "600", "600"});
        std::vector<ChildRecord> children = waitForChildren(running);
        ASSERT_EQ(children.size(), running);

        kill(scheduler, signal);
        EXPECT_TRUE(killedBy(finish(scheduler), signal));

        // Reaped by the scheduler before it ended: not even zombies remain.
        for (const ChildRecord& child : children) {
            EXPECT_TRUE(kill(child.pid, 0) != 0 && errno == ESRCH) << "child " << child.pid << " outlived the interrupt";
        }
        std::string out = readWhole(output);
        EXPECT_EQ(countLines(out, "launched "), static_cast<int>(running)) << out;
        EXPECT_TRUE(!out.empty() && out.back() == '\n') << "nothing may follow the last whole line: " << out;
    }
}

// The children here are held clones wherever clone3 is allowed. The forked
// child's parent-death signal, asked for on the fork path after its release,
// is tested only when the whole suite runs under tests/old_kernel, as CI runs
// it (`build/native/tests/old_kernel ctest --preset native`): a plain run of
// this test passes with that request removed.
TEST_F(Lifecycle, ChildrenEndWithinASecondOfASchedulerKilledOutright) {
    const std::size_t running = runningAtOnce(2);
    pid_t scheduler = start({"0", "600", "600"});
    std::vector<ChildRecord> children = waitForChildren(running);
    ASSERT_EQ(children.size(), running);

    kill(scheduler, SIGKILL);
    EXPECT_TRUE(killedBy(finish(scheduler), SIGKILL));
    auto deadline = std::chrono::steady_clock::now() + hangGuard(10);
    for (const ChildRecord& child : children) {
        while (!ended(child.pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(ended(child.pid)) << "child " << child.pid << " outlived its scheduler";
    }
}

// What a job starts ends with the run: a wrapper's real program, and the
// work a job leaves running when it ends at once. Each grandchild lasts a
// minute, far longer than any of these runs. Killed outright, the scheduler
// leaves them running (the kernel signals only a dead parent's own
// children), so that end is not a row here; see the README.
TEST_F(Lifecycle, WhatAJobStartedEndsWithTheRun) {
    struct Case {
        const char* name;
        int leavers;     // jobs that leave their work running and end at once
        int wrappers;    // wrappers that wait for it, up to one per usable processor
        int interrupt;   // 0: the run ends by itself
    };
    const Case cases[] = {
        {"work left by jobs that ended, normal end", 2, 0, 0},
        {"wrappers, SIGTERM", 0, 2, SIGTERM},
        {"wrappers, SIGINT", 0, 2, SIGINT},
        {"wrappers, SIGHUP", 0, 2, SIGHUP},
        {"work left by a job that ended and a wrapper, SIGTERM", 1, 1, SIGTERM},
        {"work left by a job that ended and a wrapper, SIGINT", 1, 1, SIGINT},
    };
    useScriptJobProgram();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::directory_entry& entry : fs::directory_iterator(folder / "grandchildren")) {
            fs::remove(entry.path());
        }
        // A job that ends at once frees its processor for the next; the
        // wrappers then run at once, each on a processor of its own.
        std::vector<std::string> arguments = {"0"};
        for (int i = 0; i < c.leavers; ++i) arguments.push_back("601");
        std::size_t wrappers = runningAtOnce(static_cast<std::size_t>(c.wrappers));
        for (std::size_t i = 0; i < wrappers; ++i) arguments.push_back("600");
        const std::size_t jobs = arguments.size() - 1;
        pid_t scheduler = start(arguments);

        std::vector<pid_t> work;
        if (c.interrupt == 0) {
            EXPECT_TRUE(exitedWith(finish(scheduler), 0));
            work = waitForGrandchildren(jobs);
        } else {
            work = waitForGrandchildren(jobs);
            ASSERT_EQ(work.size(), jobs);
            EXPECT_TRUE(eventually(work, [&](pid_t pid) { return runsWork(pid); }));
            kill(scheduler, c.interrupt);
            EXPECT_TRUE(killedBy(finish(scheduler), c.interrupt));
        }
        // Recorded before any job could end, so before the scheduler ended.
        ASSERT_EQ(work.size(), jobs);
        for (pid_t pid : work) EXPECT_FALSE(runsWork(pid)) << "work " << pid << " outlived the run";
    }
}

// Every signal whose default ends a process ends the run as an interrupt
// does, daemons of the jobs included, and the scheduler by the same signal
// (a shell's status 128 + n): a job starts a daemon in a session of its own
// and then becomes a long sleep. The pids of both are recorded before the
// signal, and each is checked by pid and program afterwards.
TEST_F(Lifecycle, EverySignalThatEndsAProcessEndsTheRunAndWhatItsJobsStarted) {
    const int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,  SIGVTALRM,
                           SIGXCPU, SIGXFSZ, SIGPROF,   SIGPIPE, SIGPWR,    SIGSTKFLT, SIGIO, SIGRTMIN, SIGRTMAX};
    // SIGQUIT, SIGXCPU and SIGXFSZ dump core by default: none is written.
    struct rlimit noCore = {0, 0};
    getrlimit(RLIMIT_CORE, &noCore);
    noCore.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
    useScriptJobProgram("(setsid sleep 301 & : > \"$dir/grandchildren/$!\")\n"
                        ": > \"$dir/jobs/$$\"\n"
                        "exec sleep \"$1\"\n");
    fs::create_directories(folder / "jobs");
    const std::size_t jobs = runningAtOnce(2);
    auto pidsIn = [&](const char* name) {
        std::vector<pid_t> pids;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder / name)) {
            pids.push_back(std::atoi(entry.path().filename().c_str()));
        }
        return pids;
    };
    auto runs = [&](pid_t pid, const std::string& arguments) {
        std::string command = readWhole("/proc/" + std::to_string(pid) + "/cmdline");
        char state = processState(pid);
        return command == arguments && state != 0 && state != 'Z';
    };
    const std::string daemon = std::string("sleep\0" "301\0", 10);
    const std::string job = std::string("sleep\0" "600\0", 10);
    for (int signal : signals) {
        SCOPED_TRACE(strsignal(signal));
        for (const char* name : {"grandchildren", "jobs"}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(folder / name)) fs::remove(entry.path());
        }
        std::vector<std::string> arguments = {"0"};
        for (std::size_t i = 0; i < jobs; ++i) arguments.push_back("600");
        pid_t scheduler = start(arguments);
        std::vector<pid_t> daemons;
        std::vector<pid_t> sleepers;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            daemons = pidsIn("grandchildren");
            sleepers = pidsIn("jobs");
            bool started = daemons.size() == jobs && sleepers.size() == jobs &&
                           std::all_of(daemons.begin(), daemons.end(), [&](pid_t pid) { return runs(pid, daemon); }) &&
                           std::all_of(sleepers.begin(), sleepers.end(), [&](pid_t pid) { return runs(pid, job); });
            if (started) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(daemons.size(), jobs);
        ASSERT_EQ(sleepers.size(), jobs);

        kill(scheduler, signal);
        EXPECT_TRUE(killedBy(finish(scheduler), signal));
        for (pid_t pid : daemons) EXPECT_FALSE(runs(pid, daemon)) << "daemon " << pid << " outlived the run";
        for (pid_t pid : sleepers) EXPECT_FALSE(runs(pid, job)) << "job " << pid << " outlived the run";
    }
}

// What a job leaves behind is reaped as it ends, while the job runs on, not
// kept as a zombie until a job's or the run's end.
TEST_F(Lifecycle, WhatAJobLeavesIsReapedAsItEnds) {
    const int left = 20;
    useScriptJobProgram("i=0\n"
                        "while [ $i -lt " + std::to_string(left) + " ]; do (\"$dir/real_busy\" 0 &); i=$((i + 1)); done\n"
                        "exec \"$dir/real_busy\" \"$1\"\n");
    pid_t scheduler = start({"0", "600"});
    std::vector<ChildRecord> started = waitForChildren(left + 1);
    ASSERT_EQ(started.size(), static_cast<std::size_t>(left + 1));
    std::vector<pid_t> work;
    pid_t job = 0;
    for (const ChildRecord& record : started) {
        if (record.argument == "0") work.push_back(record.pid);
        if (record.argument == "600") job = record.pid;
    }
    EXPECT_TRUE(eventually(work, [&](pid_t pid) { return !runsWork(pid) && processState(pid) != 'Z'; }))
        << "left work kept as zombies: " << states(work);
    char state = processState(job);
    EXPECT_TRUE(state == 'S' || state == 'R') << "the job itself, state " << state;
    kill(scheduler, SIGTERM);
    EXPECT_TRUE(killedBy(finish(scheduler), SIGTERM));
}

// A child the scheduler inherited from the program that execed it is not a
// job's and is left alone, at the run's end as on an interrupt.
TEST_F(Lifecycle, AChildInheritedAcrossTheExecIsLeftAlone) {
    for (int interrupt : {0, SIGTERM}) {
        SCOPED_TRACE(interrupt == 0 ? "normal end" : "SIGTERM");
        fs::path pidFile = folder / "inherited.txt";
        fs::remove(pidFile);
        std::string command = "sleep 600 & echo $! > '" + pidFile.string() + "'; exec '" +
                              (folder / "scheduler").string() + "' 0 " + (interrupt == 0 ? "0" : "600");
        std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), command.data(), nullptr};
        pid_t scheduler = -1;
        ASSERT_EQ(posix_spawn(&scheduler, "/bin/sh", nullptr, nullptr, argv.data(), environ), 0);
        schedulers.push_back(scheduler);
        if (interrupt != 0) {
            ASSERT_EQ(waitForChildren(1).size(), 1u);
            kill(scheduler, interrupt);
            EXPECT_TRUE(killedBy(finish(scheduler), interrupt));
        } else {
            EXPECT_TRUE(exitedWith(finish(scheduler), 0));
        }
        pid_t inherited = std::atoi(readWhole(pidFile).c_str());
        ASSERT_GT(inherited, 0);
        // Forked before the scheduler's exec, the child may not have run
        // sleep yet: it is waited for until it has, or has ended.
        std::string program;
        auto deadline = std::chrono::steady_clock::now() + hangGuard(10);
        while (!ended(inherited) && std::chrono::steady_clock::now() < deadline) {
            program = readWhole("/proc/" + std::to_string(inherited) + "/cmdline");
            program = program.substr(0, program.find('\0'));
            if (program == "sleep") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(program, "sleep") << "the inherited child was ended";
        kill(inherited, SIGKILL);
        reap(inherited);
        for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
    }
}

// Ctrl-Z stops the whole batch, jobs and what they started included, and a
// continue continues all of it. The terminal's stop is sent to the
// scheduler alone here, as a terminal reaches it and not the jobs, which run
// in sessions of their own.
TEST_F(Lifecycle, AStopFromTheTerminalStopsTheBatchAndAContinueContinuesIt) {
    struct Case {
        const char* name;
        int stop;
    };
    const Case cases[] = {{"SIGTSTP", SIGTSTP}, {"SIGTTIN", SIGTTIN}, {"SIGTTOU", SIGTTOU}};
    useScriptJobProgram();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& made : {folder / "grandchildren", records}) {
            for (const fs::directory_entry& entry : fs::directory_iterator(made)) fs::remove(entry.path());
        }
        // One job leaves its work and ends, so that the batch holds an
        // orphan the scheduler adopted, beside wrappers and their work.
        std::vector<std::string> arguments = {"0", "601"};
        const std::size_t wrappers = runningAtOnce(2);
        for (std::size_t i = 0; i < wrappers; ++i) arguments.push_back("600");
        StartOptions options;
        options.ownProcessGroup = true;
        pid_t scheduler = start(arguments, options);
        std::vector<pid_t> batch = waitForGrandchildren(1 + wrappers);
        ASSERT_EQ(batch.size(), 1 + wrappers);
        ASSERT_TRUE(eventually(batch, [&](pid_t pid) { return runsWork(pid); }));
        // The work left is the scheduler's own once its job has ended.
        std::vector<ChildRecord> started = waitForChildren(1 + wrappers);
        auto left = std::find_if(started.begin(), started.end(), [](const ChildRecord& r) { return r.argument == "601"; });
        ASSERT_NE(left, started.end());
        ASSERT_TRUE(eventually({left->pid}, [&](pid_t pid) { return parentOf(pid) == scheduler; }));
        // Then its children: the wrappers and the work left, beside the
        // zombie of the job that left it, if not yet reaped.
        std::istringstream list(readWhole("/proc/" + std::to_string(scheduler) + "/task/" +
                                          std::to_string(scheduler) + "/children"));
        for (pid_t pid = 0; list >> pid;) {
            bool known = std::find(batch.begin(), batch.end(), pid) != batch.end();
            if (!known && processState(pid) != 'Z') batch.push_back(pid);
        }
        ASSERT_EQ(batch.size(), 1 + 2 * wrappers) << "the wrappers, their work and the work left: " << states(batch);

        kill(scheduler, c.stop);
        int status = 0;
        pid_t waited;
        while ((waited = waitpid(scheduler, &status, WUNTRACED)) < 0 && errno == EINTR) {
        }
        ASSERT_EQ(waited, scheduler);
        ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == c.stop) << "raw wait status " << status;
        EXPECT_TRUE(eventually(batch, [](pid_t pid) { return processState(pid) == 'T'; }))
            << "states in a stopped batch: " << states(batch);

        kill(scheduler, SIGCONT);
        EXPECT_TRUE(eventually(batch, [](pid_t pid) { return processState(pid) == 'R' || processState(pid) == 'S'; }))
            << "states in a continued batch: " << states(batch);
        kill(scheduler, SIGTERM);
        EXPECT_TRUE(killedBy(finish(scheduler), SIGTERM));
    }
}

// A stop the scheduler cannot take, or that comes in the middle of a write,
// leaves the run whole: `setsid scheduler` is in an orphaned process group,
// where the default action of SIGTSTP stops nothing, so the batch it stopped
// must be continued at once; and a write to a full pipe that a stop
// interrupts goes on afterwards (the stop's handlers restart it) rather
// than failing with EINTR.
TEST_F(Lifecycle, AStopThatComesAnywhereLeavesTheRunWhole) {
    struct Case {
        const char* name;
        bool orphaned;  // in a session of its own, else a process group of its own
        bool blocked;   // its output a full 4096-byte pipe that no one reads until the stop has passed
        int jobs;
    };
    const Case cases[] = {{"orphaned process group", true, false, 3}, {"write blocked", false, true, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
        // One-second jobs (the probe's tenth of a second each) for the
        // orphan, to be stopped while they run; zero-second ones for the pipe.
        std::vector<std::string> arguments = {"0"};
        for (int i = 0; i < c.jobs; ++i) arguments.push_back(c.blocked ? "0" : "10");
        int ends[2] = {-1, -1};
        StartOptions options;
        options.ownSession = c.orphaned;
        options.ownProcessGroup = !c.orphaned;
        if (c.blocked) {
            ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
            ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
            options.output = ends[1];
        }
        pid_t scheduler = start(arguments, options);
        ASSERT_GT(scheduler, 0);
        if (ends[1] >= 0) close(ends[1]);
        if (c.blocked) {
            // Full, and the scheduler waits in its write (the kernel's wait
            // channel names the pipe's write: pipe_write, anon_pipe_write).
            int queued = 0;
            std::string channel;
            ASSERT_TRUE(eventually({scheduler}, [&](pid_t pid) {
                channel = readWhole("/proc/" + std::to_string(pid) + "/wchan");
                return channel.find("pipe_write") != std::string::npos;
            })) << "the scheduler waits in " << channel;
            ASSERT_EQ(ioctl(ends[0], FIONREAD, &queued), 0);
            EXPECT_GT(queued, 4096 - 100) << "a launch line is shorter than 100 bytes";
        } else {
            const std::size_t running = runningAtOnce(static_cast<std::size_t>(c.jobs));
            ASSERT_EQ(waitForChildren(running).size(), running);
        }
        kill(scheduler, SIGTSTP);
        if (!c.orphaned) {
            int status = 0;
            pid_t waited;
            while ((waited = waitpid(scheduler, &status, WUNTRACED)) < 0 && errno == EINTR) {
            }
            ASSERT_EQ(waited, scheduler);
            ASSERT_TRUE(WIFSTOPPED(status)) << "raw wait status " << status;
            kill(scheduler, SIGCONT);
        }
        std::string out;
        if (c.blocked) {
            char block[4096];
            for (ssize_t got; (got = read(ends[0], block, sizeof block)) != 0;) {
                if (got > 0) out.append(block, static_cast<std::size_t>(got));
                if (got < 0 && errno != EINTR) break;
            }
            close(ends[0]);
        }
        // An orphan's stop stops nothing but its jobs: were they left
        // stopped, the run would never end.
        EXPECT_TRUE(exitedWith(finish(scheduler), 0));
        if (c.blocked) {
            EXPECT_EQ(countLines(out, "launched 0 second job on processor with mask "), c.jobs);
        } else {
            EXPECT_EQ(static_cast<int>(readRecords().size()), c.jobs);
        }
    }
}

TEST_F(Lifecycle, AnInterruptIgnoredAtStartStaysIgnored) {
    for (int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
        StartOptions options;
        options.ignoredSignals = {signal};
        // Two seconds a job: the signal comes while the first jobs run.
        const std::size_t running = runningAtOnce(2);
        pid_t scheduler = start({"0", "20", "20"}, options);
        ASSERT_EQ(waitForChildren(running).size(), running);

        kill(scheduler, signal);
        EXPECT_TRUE(exitedWith(finish(scheduler), 0));
        EXPECT_EQ(countLines(readWhole(output), "launched "), 2);
    }
}

// A signal the scheduler ignores, sent to its process group again and again
// while a thousand jobs launch, as a terminal's Ctrl-C reaches a background
// job of a shell or a hang-up one under nohup, kills no job: each child
// leaves the group, and drops what came to it while it was held, before its
// signals go back to default. On the held clone and, through old_kernel, on
// the fork path.
TEST_F(Lifecycle, ASignalIgnoredAtStartAndSentToTheGroupKillsNoJob) {
    const int jobs = 1000;
    std::vector<std::string> arguments = {"0"};
    for (int i = 0; i < jobs; ++i) arguments.push_back("0");
    for (bool oldKernel : {false, true}) {
        if (oldKernel && kOldKernelLauncher[0] == '\0') continue;
        for (int signal : {SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (oldKernel ? ", fork path" : ", held clone"));
            for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
            StartOptions options;
            options.ignoredSignals = {signal};
            options.ownProcessGroup = true;
            options.oldKernel = oldKernel;
            pid_t scheduler = start(arguments, options);
            ASSERT_GT(scheduler, 0);
            // The flood lasts as long as the run; its pace only keeps this
            // process from taking a processor the run needs.
            int sent = 0;
            auto deadline = std::chrono::steady_clock::now() + kRunDeadline;
            while (!ended(scheduler) && std::chrono::steady_clock::now() < deadline) {
                if (kill(-scheduler, signal) == 0) ++sent;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            EXPECT_EQ(finish(scheduler), 0);
            EXPECT_EQ(countLines(readWhole(output), "launched "), jobs);
            EXPECT_EQ(static_cast<int>(readRecords().size()), jobs) << "jobs killed before they ran; signals sent: " << sent;
            RecordProperty(std::string("signals_sent_") + (oldKernel ? "fork_" : "clone_") + strsignal(signal), sent);
        }
    }
}

TEST_F(Lifecycle, HostileStartsStillRunEveryJobWithCleanChildren) {
    struct Case {
        const char* name;
        StartOptions options;
    };
    std::vector<Case> cases(3);
    cases[0].name = "SIGCHLD ignored";
    cases[0].options.ignoredSignals = {SIGCHLD};
    cases[1].name = "every signal blocked";
    cases[1].options.allSignalsBlocked = true;
    cases[2].name = "standard streams closed";
    cases[2].options.standardStreamsClosed = true;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
        pid_t scheduler = start({"0", "1", "0", "2", "0", "1", "0"}, c.options);
        EXPECT_TRUE(exitedWith(finish(scheduler), 0));
        std::vector<ChildRecord> children = readRecords();
        EXPECT_EQ(children.size(), 6u);
        for (const ChildRecord& child : children) expectCleanStart(child);
    }

    // Blocked signals were unblocked: an interrupt still ends the run.
    StartOptions blocked;
    blocked.allSignalsBlocked = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
    pid_t scheduler = start({"0", "600"}, blocked);
    ASSERT_EQ(waitForChildren(1).size(), 1u);
    kill(scheduler, SIGTERM);
    EXPECT_TRUE(killedBy(finish(scheduler), SIGTERM));
}

// Five times the usual limit of 1,024 open descriptors: a descriptor or a
// child kept per job would show long before the end, and on one busy
// processor the run still ends in well under the deadline.
TEST_F(Lifecycle, FiveThousandJobsRunOnceEachWithBoundedDescriptorsAndNoZombies) {
    const int jobs = 5000;
    std::vector<std::string> arguments = {"0"};
    for (int i = 0; i < jobs; ++i) arguments.push_back("0");
    pid_t scheduler = start(arguments);
    EXPECT_TRUE(exitedWith(finish(scheduler), 0));

    std::string out = readWhole(output);
    int slots = 0;
    std::sscanf(out.c_str(), "processAffinityMask=%*x, processorCount=%d", &slots);
    ASSERT_GT(slots, 0);
    EXPECT_EQ(countLines(out, "launched 0 second job on processor with mask "), jobs);

    std::vector<ChildRecord> children = readRecords();
    EXPECT_EQ(static_cast<int>(children.size()), jobs) << "every job starts exactly once";
    int mostDescriptors = 0;
    int mostChildren = 0;
    for (const ChildRecord& child : children) {
        mostDescriptors = std::max(mostDescriptors, child.parentDescriptors);
        mostChildren = std::max(mostChildren, child.parentChildren);
        EXPECT_EQ(child.descriptors, "0,1,2");
    }
    // Standard streams and whatever else the scheduler inherited, /dev/null,
    // the signalfd of adopted processes' ends, and for each slot its child's
    // pidfd and hold socket.
    EXPECT_LE(mostDescriptors, 3 + inheritableDescriptors() + 2 + 2 * slots);
    // Every running child plus, at most, one ended but not yet reaped.
    EXPECT_LE(mostChildren, slots + 1);
    RecordProperty("most_scheduler_descriptors", mostDescriptors);
    RecordProperty("most_scheduler_children", mostChildren);
    std::printf("jobs %d, slots %d, most scheduler descriptors %d, most scheduler children %d\n", jobs, slots,
                mostDescriptors, mostChildren);
}

}  // namespace
