// scheduler-batch's files on Linux, as a real program: a joblog that one run
// holds for itself, rows kept whole on a full disk, a last row torn short
// and cut off by --resume, a timeout or a failed start that --resume runs
// again, inputs that are never written over, and inputs read within bounds.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "batch/joblog_reader.h"
#include "support/child_process.h"
#include "support/own_children.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kBatch = BATCH_PATH;
const char kHeader[] = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason";

fs::path testFolder() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path folder = fs::temp_directory_path() /
                      ("journal-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<JoblogRecord> joblogOf(const fs::path& path) {
    std::vector<JoblogRecord> rows;
    std::string wrong = readJoblogText(readWhole(path), "\n", &rows);
    EXPECT_EQ(wrong, "") << path;
    return rows;
}

// How often each job number is in the marker file, one a line.
std::map<int, int> markerCounts(const fs::path& path) {
    std::map<int, int> counts;
    std::ifstream in(path);
    int job = 0;
    while (in >> job) ++counts[job];
    return counts;
}

template <typename Condition>
bool within(std::chrono::seconds limit, Condition done) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

pid_t spawnBatch(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ? -1 : pid;
}

// Ends, by its pid, the batch a test started and what it left, however the
// test ends.
struct BatchGuard {
    pid_t pid = -1;
    ~BatchGuard() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        endOwnChildren();
    }
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// A second run names the joblog that a first run holds, while the first
// run's job waits for a file the test makes only after the second has
// ended: the second is refused, starts nothing, and the first's rows are
// whole and its own.
TEST(BatchJournal, ASecondRunOnAHeldJoblogIsRefusedAndTheFirstsRowsStayWhole) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct Case {
        const char* name;
        const char* firstOption;
        const char* secondOption;  // on the first's joblog
        std::string message;       // after "scheduler-batch: the joblog LOG "
    };
    const Case cases[] = {
        {"--joblog, then --joblog", "--joblog", "--joblog", "is in use by another run"},
        {"--resume, then --resume", "--resume", "--resume", "is in use by another run"},
        {"--joblog, then --resume", "--joblog", "--resume", "is in use by another run"},
        {"--resume, then --history", "--resume", "--history", "of --history is being written by another run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = testFolder();
        fs::path log = folder / "log";
        fs::path markers = folder / "markers";
        fs::path go = folder / "go";
        std::string first;
        for (int i = 0; i < 3; ++i) {
            first += "0 echo $SCHEDULER_JOB >> " + markers.string() + "; while [ ! -e " + go.string() +
                     " ]; do sleep 0.05; done\n";
        }
        writeFile(folder / "first", first);
        writeFile(folder / "second", "0 echo second >> " + (folder / "second-ran").string() + "\n");
        BatchGuard batch;
        batch.pid = spawnBatch({kBatch, c.firstOption, log.string(), "0", (folder / "first").string()});
        ASSERT_GT(batch.pid, 0);
        // The lock is taken before any job starts.
        ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return !markerCounts(markers).empty(); }));
        ProgramRun second = runProgram({kBatch, c.secondOption, log.string(), "0", (folder / "second").string()},
                                       RunOptions{});
        EXPECT_EQ(second.status, 2) << second.err;
        EXPECT_EQ(second.err, "scheduler-batch: the joblog " + log.string() + " " + c.message + "\n");
        EXPECT_FALSE(fs::exists(folder / "second-ran"));
        writeFile(go, "");
        EXPECT_EQ(batch.wait(), 0);
        std::vector<JoblogRecord> rows = joblogOf(log);
        ASSERT_EQ(rows.size(), 3u) << readWhole(log);
        for (const JoblogRecord& row : rows) EXPECT_EQ(row.at("exit_status"), "0");
        EXPECT_EQ(readWhole(log).rfind(std::string(kHeader) + ",start_epoch_s,try,processors\n", 0), 0u);
    }
}

// A joblog whose last row a crash or a kill cut short: --resume says so,
// cuts it off, and runs what that row's job had not finished, appending
// whole rows.
TEST(BatchJournal, AResumeCutsOffATornLastRowAndCompletesTheRun) {
    fs::path folder = testFolder();
    fs::path markers = folder / "markers";
    std::string list;
    for (int i = 1; i <= 4; ++i) list += "0 echo $SCHEDULER_JOB >> " + markers.string() + "\n";
    writeFile(folder / "jobs", list);
    std::string command = "echo $SCHEDULER_JOB >> " + markers.string();
    std::string whole = std::string(kHeader) + "\n1,0,0,0.000,0.001,0,,\"" + command + "\",\n";
    struct Case {
        const char* name;
        std::string torn;  // after the whole rows
        int line;
    };
    const Case cases[] = {
        {"a row cut in a field", "2,0,0,0.0", 3},
        {"a row cut before its line end", "2,0,0,0.000,0.001,0,,\"" + command + "\",", 3},
        {"a quoted field cut short", "2,0,0,0.000,0.001,0,,\"echo", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path log = folder / "log";
        writeFile(log, whole + c.torn);
        fs::remove(markers);
        ProgramRun run = runProgram({kBatch, "--resume", log.string(), "0", (folder / "jobs").string()}, RunOptions{});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("scheduler-batch: " + log.string() + ":" + std::to_string(c.line) +
                               ": the last line has no line end, so it counts as never written; it is cut off\n"),
                  std::string::npos)
            << run.err;
        std::string after = readWhole(log);
        EXPECT_EQ(after.rfind(whole, 0), 0u) << after;
        std::map<int, JoblogRecord> rows = rowsByJob(joblogOf(log));
        ASSERT_EQ(rows.size(), 4u) << after;
        for (auto& [job, row] : rows) EXPECT_EQ(row.at("exit_status"), "0") << job;
        EXPECT_EQ(markerCounts(markers), (std::map<int, int>{{2, 1}, {3, 1}, {4, 1}}));
    }
}

// The joblog on a disk that fills: the write that finds no space fails the
// run (status 1) and is cut off, so that every row the file keeps is whole,
// and a --resume elsewhere runs each job whose row was lost, once. The disk
// is a small tmpfs in a mount namespace of the test's own.
TEST(BatchJournal, AFullDiskKeepsEveryRowWholeAndAResumeCompletesTheRun) {
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs unshare(1) for a mount namespace";
    fs::path folder = testFolder();
    fs::path disk = folder / "disk";
    fs::create_directories(disk);
    ProgramRun probe = runProgram({"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                                   "mount -t tmpfs -o size=64k tmpfs \"$0\"", disk.string()},
                                  RunOptions{});
    if (probe.status != 0) GTEST_SKIP() << "this machine gives no mount namespace with a tmpfs: " << probe.err;
    fs::path markers = folder / "markers";
    const int jobs = 3000;  // rows of about 30 bytes: twice what 64 KiB hold
    std::string list;
    for (int i = 0; i < jobs; ++i) list += "0 true\n";
    writeFile(folder / "jobs", list);
    std::string script = "mount -t tmpfs -o size=64k tmpfs \"$1\" && \"$0\" --joblog \"$1/log\" 0 \"$2\"; "
                         "status=$?; cp \"$1/log\" \"$3\"; exit $status";
    ProgramRun full = runProgram({"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c", script,
                                  kBatch, disk.string(), (folder / "jobs").string(), (folder / "log").string()},
                                 RunOptions{});
    EXPECT_EQ(full.status, 1) << full.err;
    EXPECT_NE(full.err.find("scheduler-batch: writing the joblog " + (disk / "log").string() + " failed: " +
                            systemErrorText(ENOSPC) + "\n"),
              std::string::npos)
        << full.err;
    std::string text = readWhole(folder / "log");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the last row is torn";
    std::vector<JoblogRecord> kept = joblogOf(folder / "log");
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), static_cast<std::size_t>(jobs));

    ProgramRun resumed = runProgram({kBatch, "--resume", (folder / "log").string(), "0", (folder / "jobs").string()},
                                    RunOptions{});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    std::map<int, JoblogRecord> rows;
    std::map<int, int> rowsOf;
    for (const JoblogRecord& row : joblogOf(folder / "log")) {
        ++rowsOf[std::stoi(row.at("job"))];
        EXPECT_EQ(row.at("exit_status"), "0");
    }
    ASSERT_EQ(rowsOf.size(), static_cast<std::size_t>(jobs));
    for (auto& [job, count] : rowsOf) EXPECT_EQ(count, 1) << "job " << job;
}

// What did not end well is run again by --resume: a job the timeout ended,
// though it exited 0 on the TERM, and a start that failed.
TEST(BatchJournal, AResumeRunsAgainATimedOutJobThatExitedZeroAndAFailedStart) {
    fs::path folder = testFolder();
    fs::path markers = folder / "markers";
    fs::path go = folder / "go";
    struct Case {
        const char* name;
        bool noShell;
        std::string job;     // the second job; the first is `true`
        std::string reason;  // of its first row, its start
        const char* exitStatus;
    };
    const Case cases[] = {
        {"a timed-out job that exits 0 on the TERM", false,
         "0 echo 2 >> " + markers.string() + "; [ -e " + go.string() +
             " ] && exit 0; trap 'exit 0' TERM; while :; do sleep 0.1; done",
         "timed out after 1 s", "0"},
        {"a failed start", true, "0 " + (folder / "later").string(), "CreateProcess failed on error 2: ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path log = folder / "log";
        fs::remove(log);
        fs::remove(markers);
        fs::remove(go);
        fs::remove(folder / "later");
        writeFile(folder / "jobs", std::string(c.noShell ? "0 /bin/true\n" : "0 true\n") + c.job + "\n");
        std::vector<std::string> arguments = {kBatch, "--timeout", "1", "--resume", log.string()};
        if (c.noShell) arguments.push_back("--no-shell");
        arguments.push_back("0");
        arguments.push_back((folder / "jobs").string());
        ProgramRun first = runProgram(arguments, RunOptions{});
        EXPECT_EQ(first.status, 1) << first.err;
        EXPECT_NE(first.err.find(" 1 failed (2)"), std::string::npos) << first.err;
        std::map<int, JoblogRecord> rows = rowsByJob(joblogOf(log));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[2].at("exit_status"), c.exitStatus);
        EXPECT_EQ(rows[2].at("reason").rfind(c.reason, 0), 0u) << rows[2].at("reason");

        // Now the job can end well: the second run runs it, and it alone.
        writeFile(go, "");
        writeFile(folder / "later", "#!/bin/sh\necho 2 >> " + markers.string() + "\n");
        fs::permissions(folder / "later", fs::perms::owner_all);
        int before = markerCounts(markers)[2];
        ProgramRun second = runProgram(arguments, RunOptions{});
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(second.err.rfind("scheduler-batch: 1 job skipped, ended with status 0 in " + log.string() + "\n", 0),
                  0u)
            << second.err;
        EXPECT_EQ(markerCounts(markers)[2], before + 1);
        std::vector<JoblogRecord> all = joblogOf(log);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[2].at("job"), "2");
        EXPECT_EQ(all[2].at("exit_status"), "0");
        EXPECT_EQ(all[2].at("reason"), "");
    }
}

// Before anything is written: an output that would be written over an
// input, a joblog in the folder the jobs write, and inputs that are not a
// job file's or a joblog's text are each refused in one line, with status
// 2, no job started and every file as it was.
TEST(BatchJournal, ClashesAndUnreadableInputsStopBeforeAnyJob) {
    fs::path folder = testFolder();
    fs::path marker = folder / "started";
    std::string touch = "0 touch " + marker.string() + "\n";
    std::string joblogText = std::string(kHeader) + "\n";
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // made in the folder before the run
        std::vector<std::string> arguments;        // "@" starts a path in the folder
        std::string message;                       // "@" for the folder
    };
    const Case cases[] = {
        {"the joblog is the job file", {{"jf", touch}}, {"--joblog", "@jf", "0", "@jf"},
         "scheduler-batch: @jf is the job file and would be written as the joblog; no job was run\n"},
        {"the joblog by another path", {{"jf", touch}}, {"--joblog", "@./sub/../jf", "0", "@jf"},
         "scheduler-batch: @./sub/../jf is the job file and would be written as the joblog; no job was run\n"},
        {"the resumed joblog is the job file", {{"jf", touch}}, {"--resume", "@jf", "0", "@jf"},
         "scheduler-batch: @jf is the job file and would be written as the joblog of --resume; no job was run\n"},
        {"a job's output is the job file", {{"rr/1.out", touch}}, {"--results", "@rr", "0", "@rr/1.out"},
         "scheduler-batch: @rr/1.out is the job file and would be written as job 1's output; no job was run\n"},
        {"a job's output is the history", {{"jf", touch}, {"rr/1.err", joblogText}},
         {"--results", "@rr", "--history", "@rr/1.err", "0", "@jf"},
         "scheduler-batch: @rr/1.err is the joblog of --history and would be written as job 1's error output; no "
         "job was run\n"},
        {"the joblog is the history", {{"jf", touch}, {"h", joblogText}}, {"--joblog", "@h", "--history", "@h", "0", "@jf"},
         "scheduler-batch: @h is the joblog of --history and would be written as the joblog; no job was run\n"},
        {"the joblog is a values file", {{"vals", "a\n"}}, {"--joblog", "@vals", "0", "touch", marker.string(), "::::", "@vals"},
         "scheduler-batch: @vals is the values file of :::: and would be written as the joblog; no job was run\n"},
        {"the joblog in the results folder", {{"jf", touch}}, {"--joblog", "@res/1.out", "--results", "@res", "0", "@jf"},
         "scheduler-batch: the joblog @res/1.out lies in the --results folder @res, whose files the jobs write; no "
         "job was run\n"},
        {"a NUL byte in the job file", {{"jf", touch + std::string("1 echo a\0b\n", 11)}}, {"0", "@jf"},
         "scheduler-batch: @jf:2: a NUL byte\n"},
        {"the job file /dev/zero", {}, {"0", "/dev/zero"}, "scheduler-batch: /dev/zero:1: a NUL byte\n"},
        {"--resume /dev/full", {{"jf", touch}}, {"--resume", "/dev/full", "0", "@jf"}, "scheduler-batch: /dev/full:1: a NUL byte\n"},
        {"--history /dev/zero", {{"jf", touch}}, {"--history", "/dev/zero", "0", "@jf"}, "scheduler-batch: /dev/zero:1: a NUL byte\n"},
        {"a mistyped --history", {{"jf", touch}}, {"--history", "@hitsory", "0", "@jf"},
         "scheduler-batch: opening the joblog @hitsory failed: " + systemErrorText(2) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path here = folder / "case";
        fs::remove_all(here);
        fs::create_directories(here / "sub");
        for (const auto& [name, text] : c.files) {
            fs::create_directories((here / name).parent_path());
            writeFile(here / name, text);
        }
        auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, here.string() + "/");
            return text;
        };
        std::vector<std::string> arguments = {kBatch};
        for (const std::string& argument : c.arguments) arguments.push_back(expand(argument));
        ProgramRun run = runProgram(arguments, RunOptions{});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, expand(c.message));
        EXPECT_FALSE(fs::exists(marker));
        for (const auto& [name, text] : c.files) EXPECT_EQ(readWhole(here / name), text) << name;
    }
}

}  // namespace
