// scheduler-plan --run ends with the scheduler it runs, on Linux: an interrupt
// passed on and waited for, then scheduler-plan ending by the same signal; a
// scheduler-plan killed outright or by a reader gone ends its scheduler by
// the parent-death signal. The probe stands in for the job program, on one
// processor.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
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


// Longer than any honest end here takes, shorter than CTest's limit.
const std::chrono::seconds kDeadline = hangGuard(20);

// A process is over once it is gone or a zombie.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    std::string::size_type close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> found;
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child = 0; list >> child;) found.push_back(child);
    return found;
}

// Waits for `pid`, a child of this process, to end, and gives its raw wait
// status; -1 when it has not ended by the deadline.
int awaitEnd(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        int status = 0;
        pid_t waited = waitpid(pid, &status, WNOHANG);
        if (waited == pid) return status;
        if (waited < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string describe(int status) {
    if (status == -1) return "not ended";
    if (WIFSIGNALED(status)) return std::string("ended by ") + strsignal(WTERMSIG(status));
    return "exited with " + std::to_string(WEXITSTATUS(status));
}

class PlanInterrupt : public ::testing::Test {
protected:
    fs::path folder;
    fs::path output;
    fs::path errors;
    fs::path chart;

    void SetUp() override {
        // Whatever scheduler-plan leaves comes to this process, not to init:
        // tear-down can then end it by a pid that no one else can have.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << "PR_SET_CHILD_SUBREAPER failed on error " << errno;
        folder = makeProgramFolder(
                     {{PLAN_PATH, planName()}, {SCHEDULER_PATH, schedulerName()}, {PROBE_PATH, kJobProgramName}})
                     .path;
        output = folder / "out.txt";
        errors = folder / "err.txt";
        chart = folder / "chart.svg";
        setEnvironmentVariable("PROBE_RECORDS", (folder / "records").c_str());
        setEnvironmentVariable("PROBE_MS_PER_SECOND", "1000");
    }

    // Whatever the outcome, every process left is ended by its pid: each is
    // this process's child by then, so no one else can have that pid.
    void TearDown() override {
        endOwnChildren();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Starts scheduler-plan on one processor with the interrupts at their
    // defaults but for `ignored`, standard output on `out` (a descriptor) or
    // the output file.
    pid_t start(const std::vector<std::string>& arguments, int out = -1, int ignored = 0) {
        std::vector<std::string> words = {"/usr/bin/taskset", "-c", std::to_string(usableProcessors()[0]),
                                          (folder / "scheduler-plan").string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (out >= 0) {
            posix_spawn_file_actions_adddup2(&actions, out, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t interrupts;
        sigemptyset(&interrupts);
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            if (signal != ignored) sigaddset(&interrupts, signal);
        }
        posix_spawnattr_setsigdefault(&attributes, &interrupts);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        // An ignored disposition passes on to the program; this process
        // ignores the signal only for the moment of the spawn.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction saved = {};
        if (ignored != 0) sigaction(ignored, &ignore, &saved);
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        if (ignored != 0) sigaction(ignored, &saved, nullptr);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        EXPECT_EQ(spawned, 0);
        return pid;
    }

    // The scheduler's pid from its banner once its first launch line has
    // come through; 0 if none came within the hang guard of ten seconds.
    pid_t schedulerOnceLaunched() {
        auto deadline = std::chrono::steady_clock::now() + hangGuard(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string out = readWhole(output);
            std::string::size_type banner = out.find("processId=");
            if (banner != std::string::npos && out.find("\nlaunched ") != std::string::npos) {
                return static_cast<pid_t>(std::atoi(out.c_str() + banner + std::strlen("processId=")));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
};

// Each interrupt reaches the scheduler, which ends its job; scheduler-plan
// waits for it, writes nothing more, leaves neither chart nor CSV, and ends
// by the same signal. Killed outright, it leaves the scheduler its parent-death signal,
// SIGTERM, which the scheduler answers as any interrupt.
TEST_F(PlanInterrupt, TheRunEndsAsTheSchedulersOwnRunEnds) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        fs::path csv = folder / "plan.csv";
        pid_t plan = start({"--run", "0", "--svg", chart.string(), "--csv", csv.string(), "600"});
        pid_t scheduler = schedulerOnceLaunched();
        ASSERT_GT(scheduler, 0) << readWhole(errors);
        std::vector<pid_t> jobs = childrenOf(scheduler);
        ASSERT_EQ(jobs.size(), 1u);

        kill(plan, signal);
        int status = awaitEnd(plan);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << describe(status);
        if (signal == SIGKILL) {
            // Orphaned, the scheduler has come to this process.
            int schedulerStatus = awaitEnd(scheduler);
            EXPECT_TRUE(WIFSIGNALED(schedulerStatus) && WTERMSIG(schedulerStatus) == SIGTERM)
                << "scheduler " << describe(schedulerStatus);
        } else {
            // Reaped by scheduler-plan before it ended.
            EXPECT_TRUE(kill(scheduler, 0) != 0 && errno == ESRCH) << "the scheduler outlived scheduler-plan";
            std::string out = readWhole(output);
            EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1).rfind("launched 600 second job", 0), 0u)
                << "nothing follows the launch line: " << out;
            EXPECT_EQ(readWhole(errors).find("makespan"), std::string::npos) << readWhole(errors);
            EXPECT_FALSE(fs::exists(chart)) << "the chart of an interrupted run is left";
            EXPECT_FALSE(fs::exists(csv)) << "the CSV of an interrupted run is left";
        }
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!ended(jobs[0]) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(ended(jobs[0])) << "the job outlived its scheduler";
    }
}

// The same for a job file's run: scheduler-batch gets the interrupt and ends
// its job, and once it has ended, scheduler-plan removes the scratch joblog
// it gave it and the chart and CSV it opened, then ends by the same signal.
// The scratch joblog is made in TMPDIR, here a folder of the test's own,
// which is empty at the end.
TEST_F(PlanInterrupt, AJobFilesRunLeavesNoScratchFileOrPartialOutput) {
    fs::copy_file(BATCH_PATH, folder / "scheduler-batch");
    fs::path scratch = folder / "scratch";
    fs::create_directories(scratch);
    // TMPDIR is the test's own only for this test, however it ends.
    struct TemporaryFolder {
        std::string saved;
        bool wasSet;
        explicit TemporaryFolder(const fs::path& path) : wasSet(std::getenv("TMPDIR") != nullptr) {
            if (wasSet) saved = std::getenv("TMPDIR");
            setenv("TMPDIR", path.c_str(), 1);
        }
        ~TemporaryFolder() { wasSet ? setenv("TMPDIR", saved.c_str(), 1) : unsetenv("TMPDIR"); }
    } temporary(scratch);
    fs::path jobs = folder / "jobs";
    fs::path started = folder / "started";
    std::ofstream(jobs) << "600 echo $$ > " << started.string() << "; exec sleep 600\n";
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove(started);
        fs::path csv = folder / "plan.csv";
        pid_t plan = start({"--jobs", jobs.string(), "--run", "0", "--svg", chart.string(), "--csv", csv.string()});
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (readWhole(started).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_t job = std::atoi(readWhole(started).c_str());
        ASSERT_GT(job, 0) << readWhole(errors);
        std::vector<std::string> before;
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch)) before.push_back(entry.path());
        EXPECT_EQ(before.size(), 1u) << "the run has its scratch joblog";

        kill(plan, signal);
        int status = awaitEnd(plan);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << describe(status) << readWhole(errors);
        EXPECT_TRUE(ended(job)) << "the job outlived scheduler-plan";
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch)) left.push_back(entry.path());
        EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << (left.empty() ? "" : left[0]);
        EXPECT_FALSE(fs::exists(chart)) << "the chart of an interrupted run is left";
        EXPECT_FALSE(fs::exists(csv)) << "the CSV of an interrupted run is left";
    }
}

// What befalls the scheduler decides how scheduler-plan ends: a scheduler
// killed by SIGKILL makes it exit with 137, as a shell reports that death,
// not 9; and a SIGHUP that scheduler-plan was started ignoring is ignored by
// its scheduler too, so that a hangup sent to both leaves the run to end.
TEST_F(PlanInterrupt, TheSchedulersFateDecidesThePlansStatus) {
    struct Case {
        const char* name;
        int ignoredAtStart;     // by scheduler-plan, when it is started
        int toPlan;             // sent to scheduler-plan once the first job runs; 0 for none
        int toScheduler;        // sent to the scheduler then
        int expectedExit;       // scheduler-plan's exit status
        const char* reported;   // a line its standard error must hold; null for none
    };
    const Case cases[] = {
        {"scheduler killed", 0, 0, SIGKILL, 128 + SIGKILL, nullptr},
        {"hangup ignored from the start", SIGHUP, SIGHUP, SIGHUP, 0, "every job started on the processor predicted: yes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t plan = start({"--run", "0", "2"}, -1, c.ignoredAtStart);
        pid_t scheduler = schedulerOnceLaunched();
        ASSERT_GT(scheduler, 0) << readWhole(errors);
        if (c.toPlan != 0) kill(plan, c.toPlan);
        kill(scheduler, c.toScheduler);
        int status = awaitEnd(plan);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.expectedExit)
            << describe(status) << "\n" << readWhole(errors);
        if (c.reported != nullptr) {
            EXPECT_NE(readWhole(errors).find(c.reported), std::string::npos) << readWhole(errors);
        }
    }
}

// With SIGTERM ignored at scheduler-plan's start, and so in its scheduler,
// the parent-death signal is SIGKILL, and the job ends by its own.
TEST_F(PlanInterrupt, WithSigtermIgnoredAKilledRunEndsItsSchedulerBySigkill) {
    pid_t plan = start({"--run", "0", "600"}, -1, SIGTERM);
    pid_t scheduler = schedulerOnceLaunched();
    ASSERT_GT(scheduler, 0) << readWhole(errors);
    std::vector<pid_t> jobs = childrenOf(scheduler);
    ASSERT_EQ(jobs.size(), 1u);

    kill(plan, SIGKILL);
    int status = awaitEnd(plan);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << describe(status);
    int schedulerStatus = awaitEnd(scheduler);
    EXPECT_TRUE(WIFSIGNALED(schedulerStatus) && WTERMSIG(schedulerStatus) == SIGKILL)
        << "scheduler " << describe(schedulerStatus);
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!ended(jobs[0]) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended(jobs[0])) << "the job outlived its scheduler";
}

// The reader of scheduler-plan's output gone (`| head -1`): scheduler-plan
// ends by SIGPIPE at its next line, and its scheduler ends with it, though
// it has nothing more to write for ten minutes.
TEST_F(PlanInterrupt, AReaderGoneEndsTheSchedulerToo) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    pid_t plan = start({"--run", "0", "1", "600"}, ends[1]);
    close(ends[1]);
    // Read until the first launch line. The scheduler's last line, the
    // 600-second job's launch a second later, then finds scheduler-plan's
    // reader gone: scheduler-plan dies passing it on, and the scheduler has
    // nothing more to write, so no SIGPIPE of its own can end it.
    std::string seen;
    pid_t scheduler = 0;
    auto deadline = std::chrono::steady_clock::now() + hangGuard(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string::size_type banner = seen.find("processId=");
        bool launched = seen.find("\nlaunched 1 second job on processor with mask ") != std::string::npos;
        if (banner != std::string::npos && launched && seen.back() == '\n') {
            scheduler = static_cast<pid_t>(std::atoi(seen.c_str() + banner + std::strlen("processId=")));
            break;
        }
        pollfd readable = {ends[0], POLLIN, 0};
        if (poll(&readable, 1, 100) <= 0) continue;
        char buffer[4096];
        ssize_t got = read(ends[0], buffer, sizeof buffer);
        if (got <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    close(ends[0]);
    ASSERT_GT(scheduler, 0) << seen << readWhole(errors);

    int status = awaitEnd(plan);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << describe(status);
    // Orphaned, the scheduler has come to this process.
    int schedulerStatus = awaitEnd(scheduler);
    EXPECT_TRUE(WIFSIGNALED(schedulerStatus) && WTERMSIG(schedulerStatus) == SIGTERM)
        << "scheduler " << describe(schedulerStatus);
}

}  // namespace
