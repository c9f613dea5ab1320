// scheduler-batch run as a real program on Linux: jobs that report where
// they run, failures of every kind, malformed lists, standard input, the
// results files, and what is left running after an interrupt, a stop and a
// timeout: nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "batch/joblog_reader.h"
#include "core/node_records.h"
#include "support/child_process.h"
#include "support/own_children.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kBatch = BATCH_PATH;
const char* const kEcho = ECHO_PATH;

// A fresh folder for one test's files.
fs::path testFolder() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path folder = fs::temp_directory_path() /
                      ("batch-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

std::vector<JoblogRecord> joblogOf(const fs::path& path) {
    std::vector<JoblogRecord> rows;
    std::string wrong = readJoblogText(readWhole(path), "\n", &rows);
    EXPECT_EQ(wrong, "") << path;
    return rows;
}

// The job numbers in launch order, from --verbose's lines.
std::vector<int> launchOrder(const std::string& err) {
    std::vector<int> order;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        int job = 0;
        int processor = 0;
        if (std::sscanf(line.c_str(), "job %d on processor %d", &job, &processor) == 2) order.push_back(job);
    }
    return order;
}

// A process is over once it is gone or a zombie.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    std::string::size_type close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

char stateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    std::string::size_type close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Waits, as a guard against a hang only, until `done` holds.
template <typename Condition>
bool within(std::chrono::seconds limit, Condition done) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

pid_t readPid(const fs::path& path) {
    std::ifstream in(path);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

pid_t spawnBatch(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& word : arguments) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // In a process group of its own, whose parent, this test, is in another
    // group of the session: so the group is never orphaned, and a stop sent
    // to it stops it however the test itself was started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    int failed = posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return failed != 0 ? -1 : pid;
}

// What a job prints of itself: its number, the processor it was given, the
// processor it last ran on (field 39 of its stat) and the processors it may
// run on.
const char kReportSelf[] =
    "s=$(cat /proc/$$/stat); set -- ${s#*) }; "
    "echo \"$SCHEDULER_JOB $SCHEDULER_PROCESSOR ${37} $(grep Cpus_allowed_list /proc/$$/status | cut -f2)\"";

TEST(BatchRuns, EveryJobRunsPinnedAloneOnItsProcessorInPolicyOrder) {
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    int count = static_cast<int>(processors.size());
    // Estimates 0 to 2n in an order none of the policies keeps.
    std::vector<int> estimates;
    for (int i = 0; i < 2 * count + 1; ++i) estimates.push_back((i * 7 + 3) % (2 * count + 1));
    fs::path folder = testFolder();
    std::string list = "# each job says where it runs\n";
    for (int estimate : estimates) list += std::to_string(estimate) + " sleep 0.1; " + kReportSelf + "\n\n";
    writeFile(folder / "jobs", list);
    for (int type = 0; type <= 2; ++type) {
        SCOPED_TRACE("policy " + std::to_string(type));
        fs::path joblog = folder / ("log" + std::to_string(type));
        RunOptions options;
        options.processors = processors;
        ProgramRun run = runProgram({kBatch, "--verbose", "--joblog", joblog.string(), std::to_string(type),
                                     (folder / "jobs").string()},
                                    options);
        ASSERT_EQ(run.status, 0) << run.err;

        std::vector<int> expected(estimates.size());
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i) + 1;
        auto estimateOf = [&](int job) { return estimates[static_cast<std::size_t>(job - 1)]; };
        if (type == 1) std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return estimateOf(a) < estimateOf(b); });
        if (type == 2) std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return estimateOf(a) > estimateOf(b); });
        EXPECT_EQ(launchOrder(run.err), expected);

        std::istringstream reports(run.out);
        int job = 0, given = 0, last = 0;
        std::string allowed;
        int seen = 0;
        while (reports >> job >> given >> last >> allowed) {
            ++seen;
            EXPECT_NE(std::find(processors.begin(), processors.end(), given), processors.end()) << job;
            EXPECT_EQ(last, given) << "job " << job << " ran off its processor";
            EXPECT_EQ(allowed, std::to_string(given)) << "job " << job << " was not pinned";
        }
        EXPECT_EQ(seen, static_cast<int>(estimates.size())) << run.out;

        std::vector<JoblogRecord> rows = joblogOf(joblog);
        ASSERT_EQ(rows.size(), estimates.size());
        std::map<int, std::vector<std::pair<double, double>>> byProcessor;
        for (const JoblogRecord& row : rows) {
            EXPECT_EQ(row.at("exit_status"), "0");
            EXPECT_EQ(row.at("signal"), "");
            byProcessor[std::stoi(row.at("processor"))].push_back({std::stod(row.at("start_s")), std::stod(row.at("end_s"))});
        }
        for (auto& [processor, spans] : byProcessor) {
            std::sort(spans.begin(), spans.end());
            for (std::size_t i = 1; i < spans.size(); ++i) {
                EXPECT_LE(spans[i - 1].second, spans[i].first) << "two jobs at once on processor " << processor;
            }
        }
        // Every processor had a job: there were more jobs than processors.
        EXPECT_EQ(static_cast<int>(byProcessor.size()), count);
    }
}

struct ExpectedRow {
    const char* exitStatus;
    const char* signal;
    const char* reason;  // the reason's start; "" for none
};

TEST(BatchRuns, FailuresOfEveryKindEachHaveTheirRow) {
    fs::path folder = testFolder();
    // An argument longer than exec takes (128 KiB) is refused only by the
    // exec, after the create: a late failed start.
    std::string tooLong = ": " + std::string(200 * 1024, 'x');
    struct Case {
        const char* name;
        bool noShell;
        std::string list;
        std::map<int, ExpectedRow> rows;
    };
    writeFile(folder / "no-interpreter", "#!/nonexistent/interpreter\n");
    fs::permissions(folder / "no-interpreter", fs::perms::owner_all);
    const Case cases[] = {
        {"through the shell", false,
         "1 true\n1 exit 3\n1 kill -KILL $$\n5 sleep 30\n1 no-such-command-here\n1 " + tooLong + "\n",
         {{1, {"0", "", ""}},
          {2, {"3", "", ""}},
          {3, {"", "9", ""}},
          {4, {"", "15", "timed out after 1 s"}},
          {5, {"127", "", ""}},
          {6, {"", "", "CreateProcess failed on error 7: "}}}},
        {"without the shell", true,
         "1 /bin/true\n1 /nonexistent/program\n1 /etc/passwd\n1 " + (folder / "no-interpreter").string() +
             "\n1 no-such-program-here\n",
         {{1, {"0", "", ""}},
          {2, {"", "", "CreateProcess failed on error 2: "}},
          {3, {"", "", "CreateProcess failed on error 13: "}},
          {4, {"", "", "CreateProcess failed on error 2: "}},
          {5, {"", "", "CreateProcess failed on error 2: "}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "jobs", c.list);
        fs::path joblog = folder / "log";
        std::vector<std::string> arguments = {kBatch, "--timeout", "1", "--joblog", joblog.string()};
        if (c.noShell) arguments.push_back("--no-shell");
        arguments.push_back("0");
        arguments.push_back((folder / "jobs").string());
        ProgramRun run = runProgram(arguments, RunOptions{});
        EXPECT_EQ(run.status, 1) << run.err;
        std::map<int, JoblogRecord> rows = rowsByJob(joblogOf(joblog));
        ASSERT_EQ(rows.size(), c.rows.size());
        std::string failed;
        for (const auto& [job, expected] : c.rows) {
            SCOPED_TRACE("job " + std::to_string(job));
            const JoblogRecord& row = rows[job];
            EXPECT_EQ(row.at("exit_status"), expected.exitStatus);
            EXPECT_EQ(row.at("signal"), expected.signal);
            EXPECT_EQ(row.at("reason").rfind(expected.reason, 0), 0u) << row.at("reason");
            if (*expected.reason == '\0') {
                EXPECT_EQ(row.at("reason"), "");
            }
            if (std::string(expected.reason).rfind("CreateProcess", 0) == 0) {
                EXPECT_NE(run.err.find("scheduler-batch: starting job " + std::to_string(job) + " ("), std::string::npos)
                    << run.err;
            }
            if (std::string(expected.exitStatus) != "0") failed += (failed.empty() ? " (" : ", ") + std::to_string(job);
        }
        EXPECT_NE(run.err.find("failed" + failed + ")"), std::string::npos) << run.err;
        // A program named without a folder, not found: where it was looked for.
        std::string::size_type said = run.err.find("scheduler-batch: no-such-program-here was looked for in ");
        EXPECT_EQ(said != std::string::npos, c.noShell) << run.err;
    }
}

TEST(BatchRuns, MalformedListStopsBeforeAnyJobWithItsLine) {
    fs::path folder = testFolder();
    struct Case {
        const char* name;
        bool noShell;
        const char* tail;  // after a first good job and a comment
        const char* message;
    };
    const Case cases[] = {
        {"estimate not a number", false, "x echo\n",
         ":3: the estimate \"x\" is not a number of seconds (up to three decimals) or -\n"},
        {"negative estimate", false, "\n-3 echo\n",
         ":4: the estimate \"-3\" is not a number of seconds (up to three decimals) or -\n"},
        {"four decimals", false, "1.0005 echo\n",
         ":3: the estimate \"1.0005\" is not a number of seconds (up to three decimals) or -\n"},
        {"beyond a year", false, "999999999999999 echo\n",
         ":3: the estimate \"999999999999999\" is beyond the ceiling of 31536000 s (a year)\n"},
        {"no command", false, "5   \n", ":3: no command after the estimate\n"},
        {"unclosed quote without the shell", true, "1 echo 'a b\n", ":3: a single quote is not closed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path marker = folder / "started";
        fs::path jobs = folder / "jobs";
        writeFile(jobs, "0 touch " + marker.string() + "\n# a comment\n" + c.tail + "1 touch " + marker.string() + "\n");
        std::vector<std::string> arguments = {kBatch};
        if (c.noShell) arguments.push_back("--no-shell");
        arguments.push_back("1");
        arguments.push_back(jobs.string());
        ProgramRun run = runProgram(arguments, RunOptions{});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "scheduler-batch: " + jobs.string() + c.message);
        EXPECT_FALSE(fs::exists(marker));
    }
}

// Each job's output in the results folder, by job number.
std::map<int, std::string> resultsOf(const fs::path& results) {
    std::map<int, std::string> outputs;
    for (const fs::directory_entry& entry : fs::directory_iterator(results)) {
        if (entry.path().extension() == ".out") outputs[std::stoi(entry.path().stem().string())] = readWhole(entry.path());
    }
    return outputs;
}

// The command line's forms, each job's words as the job program saw them.
TEST(BatchRuns, CommandsWithGroupsOfValuesRunEachCombinationWithItsWords) {
    fs::path folder = testFolder();
    writeFile(folder / "values", "from file\r\nit's\n\n");
    const std::string echo = kEcho;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // after the options and SCHEDULE_TYPE
        const char* input;                   // standard input, or null for none
        std::vector<std::string> outputs;    // of jobs 1, 2, ...
    };
    const std::vector<std::string> odd = {"a b", "it's", "\"q\"", "$HOME", "a;b", "-n", "x\ny", "\xc3\xa9\xff", "*",
                                          "`id`", ""};
    std::vector<std::string> oddOut;
    for (const std::string& value : odd) oddOut.push_back("[" + value + "]");
    std::vector<std::string> throughShell = {echo, ":::"};
    throughShell.insert(throughShell.end(), odd.begin(), odd.end());
    std::vector<std::string> noShell = {"--no-shell", "0", echo, "<{}>", ":::"};
    noShell.insert(noShell.end(), odd.begin(), odd.end());
    std::vector<std::string> noShellOut;
    for (const std::string& value : odd) noShellOut.push_back("[<" + value + ">]");
    const Case cases[] = {
        {"through the shell, each value one word", throughShell, nullptr, oddOut},
        {"without the shell, replaced in place", noShell, nullptr, noShellOut},
        {"values from a file", {echo, "{}", "{#}", "::::", (folder / "values").string()}, nullptr,
         {"[from file][1]", "[it's][2]"}},
        {"values from standard input", {echo, "::::", "-"}, "one\ntwo three\n", {"[one]", "[two three]"}},
        {"several groups, the first slowest", {echo, "{2}", "{1}", ":::", "a", "b", ":::", "1", "2"}, nullptr,
         {"[1][a]", "[2][a]", "[1][b]", "[2][b]"}},
        {"no command: each value is a whole command", {":::", echo + " 'x  y' z", echo + " $((1+2))"}, nullptr,
         {"[x  y][z]", "[3]"}},
        {"no command: a command that begins with a dash is no option of the shell's",
         {":::", "-n 2>/dev/null; " + echo + " after"}, nullptr, {"[after]"}},
        {"the tool's options end where the command begins", {echo, "--verbose", "--", ":::", "-k"}, nullptr,
         {"[--verbose][--][-k]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path results = folder / "results";
        fs::remove_all(results);
        std::vector<std::string> arguments = {kBatch, "--results", results.string()};
        bool typed = c.arguments[0] == "--no-shell";
        if (!typed) arguments.push_back("0");
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ProgramRun run;
        if (c.input != nullptr) {
            writeFile(folder / "input", c.input);
            std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$@\" < \"$0\"", (folder / "input").string()};
            shell.insert(shell.end(), arguments.begin(), arguments.end());
            run = runProgram(shell, RunOptions{});
        } else {
            run = runProgram(arguments, RunOptions{});
        }
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<int, std::string> outputs = resultsOf(results);
        std::vector<std::string> seen;
        for (const auto& [job, output] : outputs) seen.push_back(output);
        EXPECT_EQ(seen, c.outputs);
        EXPECT_EQ(static_cast<int>(outputs.size()), static_cast<int>(c.outputs.size()));
    }
}

TEST(BatchRuns, BadGroupsOfValuesStopBeforeAnyJobWithOneLine) {
    fs::path folder = testFolder();
    fs::path marker = folder / "started";
    std::string touch = "touch";
    writeFile(folder / "nul", std::string("a\nb\0c\n", 6));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // after SCHEDULE_TYPE
        std::string message;
    };
    const Case cases[] = {
        {"an unclosed group", {touch, marker.string(), ":::"}, "the group \":::\" at the end has no value after it"},
        {"an empty group", {touch, ":::", ":::", marker.string()}, "the group \":::\" before \":::\" is empty"},
        {"an unknown replacement string", {touch, "{x}", ":::", marker.string()},
         "the replacement string \"{x}\" is not one of {} {N} {.} {/} {//} {#}"},
        {"a missing values file", {touch, ":::", marker.string(), "::::", (folder / "none").string()},
         "opening the values file " + (folder / "none").string() + " failed: No such file or directory"},
        {"a NUL byte in a value", {touch, ":::", marker.string(), "::::", (folder / "nul").string()},
         (folder / "nul").string() + ":2: a NUL byte in a value"},
        {"standard input twice", {touch, ":::", marker.string(), "::::", "-", "-"},
         "the group \"::::\" names standard input (-) twice, which is read once"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {kBatch, "0"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ProgramRun run = runProgram(arguments, RunOptions{});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "scheduler-batch: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(marker));
    }

    // A job file of commands alone is refused, pointing at the form that
    // takes it; given that way, it runs.
    fs::path commands = folder / "commands";
    writeFile(commands, "touch " + marker.string() + "\n");
    ProgramRun refused = runProgram({kBatch, "1", commands.string()}, RunOptions{});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "scheduler-batch: " + commands.string() +
                               ":1: the estimate \"touch\" is not a number of seconds (up to three decimals) or -\n"
                               "scheduler-batch: a list of commands without estimates runs as values: "
                               "scheduler-batch 1 :::: " + commands.string() + "\n");
    EXPECT_FALSE(fs::exists(marker));
    ProgramRun taken = runProgram({kBatch, "1", "::::", commands.string()}, RunOptions{});
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_TRUE(fs::exists(marker));
}

TEST(BatchRuns, WrongCommandLinesAreNamedBeforeTheUsageAndStartNothing) {
    struct Case {
        std::vector<std::string> arguments;
        std::string why;
    };
    const std::string kSeconds =
        "--timeout needs seconds from 0.001 to 999999999, up to three decimals, or a percentage such as 200%, not ";
    const std::string kHalt = "--halt takes now or soon, then fail=N or success=N (N a count, or N% of the jobs), not ";
    const Case cases[] = {
        {{}, "no SCHEDULE_TYPE"},
        {{"3"}, "SCHEDULE_TYPE needs a number from 0 to 2, not \"3\""},
        {{"x"}, "SCHEDULE_TYPE needs a number from 0 to 2, not \"x\""},
        {{"--bogus", "1"}, "unknown option --bogus"},
        {{"-p", "1"}, "unknown option -p"},
        {{"1", "--timeout"}, "--timeout needs a value"},
        {{"--timeout=0", "1"}, kSeconds + "\"0\""},
        {{"--timeout", "5s", "1"}, kSeconds + "\"5s\""},
        {{"--timeout", "1.2345", "1"}, kSeconds + "\"1.2345\""},
        {{"--timeout", "1.", "1"}, kSeconds + "\"1.\""},
        {{"--timeout", "1000000000", "1"}, kSeconds + "\"1000000000\""},
        {{"--timeout=0%", "1"}, "--timeout needs a percentage of the estimate from 1% to 999999%, not \"0%\""},
        {{"--timeout=1.5%", "1"}, "--timeout needs a percentage of the estimate from 1% to 999999%, not \"1.5%\""},
        {{"--timeout=1", "--timeout=2", "1"}, "--timeout takes one time in seconds, not two"},
        {{"--timeout=50%", "--timeout=20%", "1"}, "--timeout takes one percentage of the estimate, not two"},
        {{"--retries", "-1", "1"}, "--retries needs a number from 0 to 1000, not \"-1\""},
        {{"--retries=x", "1"}, "--retries needs a number from 0 to 1000, not \"x\""},
        {{"--retries=1", "--retries=2", "1"}, "--retries is given twice"},
        {{"--halt", "now", "1"}, kHalt + "\"now\""},
        {{"--halt", "later,fail=1", "1"}, kHalt + "\"later,fail=1\""},
        {{"--halt", "now,fail=0", "1"}, kHalt + "\"now,fail=0\""},
        {{"--halt", "soon,success=101%", "1"}, kHalt + "\"soon,success=101%\""},
        {{"--halt", "soon,failed=1", "1"}, kHalt + "\"soon,failed=1\""},
        {{"--halt", "now,fail=1", "--halt=soon,fail=1", "1"}, "--halt is given twice"},
        {{"--quiet=yes", "1"}, "--quiet takes no value, not \"yes\""},
        {{"--group", "--line-buffer", "1"}, "one of --group, --line-buffer and --ungroup only"},
        {{"--tag", "--ungroup", "1"}, "--tag needs the output held: not with --ungroup"},
        {{"--results", "r", "--tag", "1"},
         "--results writes each job's output to its files: not with --group, --line-buffer or --tag"},
        {{"--verbose=yes", "1"}, "--verbose takes no value, not \"yes\""},
        {{"--joblog", "a", "--joblog=b", "1"}, "--joblog is given twice"},
        {{"--results=", "1"}, "--results needs a value, not an empty one"},
        {{"1", "jobs", "more"}, "one job file only, not also \"more\""},
        {{"--contain=yes", "1"}, "--contain takes required or preferred, not \"yes\""},
        {{"--contain=", "1"}, "--contain takes required or preferred, not \"\""},
        {{"--contain", "--contain=required", "1"}, "--contain is given twice"},
        {{"--history=", "1"}, "--history needs a value, not an empty one"},
        {{"--prefer-history", "1"}, "--prefer-history needs --history or --learn"},
        {{"--learn", "l", "--joblog", "j", "1"}, "--learn appends to its own joblog; no --joblog with it"},
        {{"--learn", "l", "--history", "h", "1"}, "--learn takes its estimates from its own joblog; no --history with it"},
        {{"--learn", "l", "--resume-failed", "r", "1"},
         "--learn and --resume-failed each append to a joblog of their own; not both"},
        {{"--resume", "a", "--resume-failed", "b", "1"}, "--resume-failed is --resume too; not both"},
        {{"--resume", "a", "1", "--joblog=b"}, "--resume appends to its own joblog; no --joblog with it"},
        {{"--resume", "a", "--resume", "a", "1"}, "--resume is given twice"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {kBatch};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ProgramRun run = runProgram(arguments, RunOptions{});
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(std::string("scheduler-batch: ") + c.why + "\nusage: scheduler-batch ", 0), 0u)
            << run.err;
    }
    // Help and the version go to standard output, with status 0; options
    // may follow the operands, and take their value after "=".
    ProgramRun help = runProgram({kBatch, "--help"}, RunOptions{});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: scheduler-batch [OPTIONS] SCHEDULE_TYPE [FILE]\n", 0), 0u) << help.out;
    ProgramRun version = runProgram({kBatch, "--version"}, RunOptions{});
    EXPECT_EQ(version.out, "scheduler-batch " SCHEDULER_VERSION "\n");
    fs::path jobs = testFolder() / "jobs";
    writeFile(jobs, "0 true\n");
    ProgramRun late = runProgram({kBatch, "1", jobs.string(), "--timeout=5"}, RunOptions{});
    EXPECT_EQ(late.status, 0) << late.err;
}

TEST(BatchRuns, StandardInputIsTheListAndNoJobReadsIt) {
    fs::path folder = testFolder();
    writeFile(folder / "jobs", "1 cat; echo \"cat $SCHEDULER_JOB ended\"\n1 read line || echo \"read $SCHEDULER_JOB saw its end\"\n");
    for (const char* name : {"", "-"}) {
        SCOPED_TRACE(std::string("FILE is \"") + name + "\"");
        ProgramRun run = runProgram({"/bin/sh", "-c", "exec \"$0\" 0 $1 < \"$2\"", kBatch, name,
                                     (folder / "jobs").string()},
                                    RunOptions{});
        EXPECT_EQ(run.status, 0) << run.err;
        std::string out = run.out;
        EXPECT_NE(out.find("cat 1 ended\n"), std::string::npos) << out;
        EXPECT_NE(out.find("read 2 saw its end\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("1 cat"), std::string::npos) << "a job read the list: " << out;
    }
}

// A list given as FILE leaves standard input to no one: a job that reads it
// gets nothing, even where the batch was given input it never read.
TEST(BatchRuns, AJobNeverReadsTheBatchsUnreadStandardInput) {
    fs::path folder = testFolder();
    writeFile(folder / "input", "the batch's own input\n");
    writeFile(folder / "jobs", "1 cat; echo \"cat $SCHEDULER_JOB ended\"\n");
    ProgramRun run = runProgram({"/bin/sh", "-c", "exec \"$0\" 0 \"$1\" < \"$2\"", kBatch,
                                 (folder / "jobs").string(), (folder / "input").string()},
                                RunOptions{});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("cat 1 ended\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("the batch's own input"), std::string::npos) << "a job read it: " << run.out;
}

// The summary counts every failure and names the first five, lowest job
// first, with "..." for the rest.
TEST(BatchRuns, TheSummaryNamesTheFirstFiveFailures) {
    struct Case {
        std::vector<bool> fails;  // per job, in list order
        const char* summary;
    };
    const Case cases[] = {
        {{true, true, true, true, true}, "5 failed (1, 2, 3, 4, 5), makespan"},
        {{true, true, true, true, true, true}, "6 failed (1, 2, 3, 4, 5, ...), makespan"},
        {{false, true, true, false, true, true, true, true, true}, "7 failed (2, 3, 5, 6, 7, ...), makespan"},
    };
    fs::path folder = testFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        std::string list;
        for (bool fails : c.fails) list += fails ? "0 exit 3\n" : "0 true\n";
        writeFile(folder / "jobs", list);
        ProgramRun run = runProgram({kBatch, "0", (folder / "jobs").string()}, RunOptions{});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.summary), std::string::npos) << run.err;
    }
}

// Once no job is left to start, an ended job's row is in the joblog at
// once, not when the next job ends: the batch is killed while a job still
// runs, and the row of the one that ended before is there, whole.
TEST(BatchRuns, AnEndedJobsRowIsWrittenAtOnceWhenNoJobIsLeftToStart) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    OwnChildrenEnder ender;
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    // Two processors where there are two, so that both jobs run at once;
    // on one, the second starts as the first ends, and its row waits for
    // no more than that start.
    std::string set = std::to_string(processors[0]);
    if (processors.size() > 1) set += "," + std::to_string(processors[1]);
    fs::path folder = testFolder();
    fs::path go = folder / "go";
    fs::path log = folder / "log";
    writeFile(folder / "jobs", "0 true\n0 while [ ! -e " + go.string() + " ]; do sleep 0.05; done\n");
    pid_t batch = spawnBatch({"/usr/bin/taskset", "-c", set, kBatch, "--joblog", log.string(), "0",
                              (folder / "jobs").string()});
    ASSERT_GT(batch, 0);
    bool written = within(std::chrono::seconds(30), [&] {
        std::vector<JoblogRecord> rows;
        return readJoblogText(readWhole(log), "\n", &rows).empty() && rows.size() == 1;
    });
    kill(batch, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(batch, &status, 0), batch);
    EXPECT_TRUE(written) << "the ended job's row is not in the joblog while the other runs:\n" << readWhole(log);
    std::map<int, JoblogRecord> rows = rowsByJob(joblogOf(log));
    ASSERT_EQ(rows.count(1), 1u) << readWhole(log);
    EXPECT_EQ(rows[1].at("exit_status"), "0");
}

// A node's batch of scheduler-cluster, made one by the token in its
// environment: its share on standard input keeps the file's job numbers, a
// record of its begin and of each job's start and end goes on standard
// error, and no job sees the token. With --retries, each failed try that
// runs again is a record of its own, and only the last try is the job's
// end, each with its try's number. A token of another form stops it.
TEST(BatchRuns, ANodesBatchRecordsEachJobUnderItsToken) {
    fs::path folder = testFolder();
    const std::string token = "00112233445566778899aabbccddeeff";
    writeFile(folder / "share", "7 1 echo \"seven ${SCHEDULER_CLUSTER_RECORDS:-unset} $SCHEDULER_JOB\"\n"
                                "12 - exit 4\n");
    struct Case {
        const char* retries;
        std::map<std::string, int> kinds;
        std::vector<std::string> ends;  // each try's end, by job, kind, exit status and try
    };
    const Case cases[] = {
        {"0", {{"begin", 1}, {"start", 2}, {"end", 2}}, {"12 end exit 4 try 1", "7 end exit 0 try 1"}},
        {"2",
         {{"begin", 1}, {"start", 4}, {"end", 2}, {"tried", 2}},
         {"12 end exit 4 try 3", "12 tried exit 4 try 1", "12 tried exit 4 try 2", "7 end exit 0 try 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("--retries ") + c.retries);
        ProgramRun run = runProgram({"/bin/sh", "-c", "SCHEDULER_CLUSTER_RECORDS=$1 exec \"$0\" --retries $3 0 - < \"$2\"",
                                     kBatch, token, (folder / "share").string(), c.retries},
                                    RunOptions{});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.out.find("seven unset 7\n"), std::string::npos) << run.out;
        std::map<std::string, int> kinds;
        std::vector<std::string> ends;
        std::istringstream err(run.err);
        for (std::string line; std::getline(err, line);) {
            NodeRecord record;
            if (!readRecord(line, token, &record)) continue;
            const char* kind = record.kind == RECORD_BEGIN   ? "begin"
                               : record.kind == RECORD_START ? "start"
                               : record.kind == RECORD_TRIED ? "tried"
                                                             : "end";
            ++kinds[kind];
            if (record.kind == RECORD_END || record.kind == RECORD_TRIED) {
                ends.push_back(std::to_string(record.row.job) + " " + kind + " exit " +
                               std::to_string(record.row.exitStatus) + " try " + std::to_string(record.row.attempt));
            }
        }
        EXPECT_EQ(kinds, c.kinds) << run.err;
        std::sort(ends.begin(), ends.end());
        EXPECT_EQ(ends, c.ends) << run.err;
    }

    ProgramRun wrong = runProgram({"/bin/sh", "-c", "SCHEDULER_CLUSTER_RECORDS=abc exec \"$0\" 0 - < \"$1\"", kBatch,
                                   (folder / "share").string()},
                                  RunOptions{});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "scheduler-batch: SCHEDULER_CLUSTER_RECORDS is set, but not to a record token\n");
    EXPECT_EQ(wrong.out, "");
}

// A batch killed by SIGKILL leaves the spool folder of its held output in
// the temporary folder; the next batch that holds output removes it, since
// no run holds its lock, and leaves every folder that may still be a run's:
// one whose lock is held, one without the lock's file, one changed within
// the last minute, and any of another name.
TEST(BatchRuns, ASpoolFolderLeftByAKilledBatchIsRemovedByTheNext) {
    fs::path folder = testFolder();
    fs::path temporary = folder / "tmp";
    fs::create_directories(temporary);
    std::string tmpdir = "TMPDIR=" + temporary.string();
    writeFile(folder / "long", "1 echo started; sleep 30\n");
    pid_t batch = spawnBatch({"/usr/bin/env", tmpdir, kBatch, "--group", "0", (folder / "long").string()});
    ASSERT_GT(batch, 0);
    fs::path left;
    bool made = within(std::chrono::seconds(20), [&] {
        for (const fs::directory_entry& entry : fs::directory_iterator(temporary)) {
            if (fs::exists(entry.path() / "0.out")) left = entry.path();
        }
        return !left.empty();
    });
    kill(-batch, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(batch, &status, 0), batch);
    ASSERT_TRUE(made) << "the batch made no spool folder in " << temporary;
    ASSERT_TRUE(fs::exists(left)) << left;
    EXPECT_EQ(left.filename().string().rfind("scheduler-batch-", 0), 0u) << left;

    auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    struct Kept {
        const char* name;
        bool heldFile;
        bool locked;
        bool fresh;
    };
    const Kept kept[] = {
        {"scheduler-batch-1-1", true, true, false},
        {"scheduler-batch-1-2", false, false, false},
        {"scheduler-batch-1-3", true, false, true},
        {"another-1-4", true, false, false},
    };
    std::vector<int> locks;
    for (const Kept& k : kept) {
        fs::path path = temporary / k.name;
        fs::create_directories(path);
        writeFile(path / "0.out", "x\n");
        if (k.heldFile) writeFile(path / "held", "");
        if (k.locked) {
            int fd = open((path / "held").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
            locks.push_back(fd);
        }
        if (!k.fresh) fs::last_write_time(path, old);
    }
    fs::last_write_time(left, old);
    writeFile(folder / "short", "1 echo done\n");
    ProgramRun next = runProgram({"/usr/bin/env", tmpdir, kBatch, "--group", "0", (folder / "short").string()},
                                 RunOptions{});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out, "done\n");
    EXPECT_FALSE(fs::exists(left)) << "the killed batch's spool folder is still there: " << left;
    for (const Kept& k : kept) EXPECT_TRUE(fs::exists(temporary / k.name)) << k.name;
    for (int fd : locks) close(fd);
    // The next batch's own folder went with it.
    std::size_t others = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(temporary)) {
        (void)entry;
        ++others;
    }
    EXPECT_EQ(others, sizeof kept / sizeof kept[0]);
}

// A node's batch that holds its jobs' output passes it on as output
// records on its standard error, each job's bytes under its number, so that
// nothing a job writes reaches either stream as it stands: with --group a
// job's output, then its error output, whole before its end record, each
// line tagged with --tag, a last line without its end given one.
TEST(BatchRuns, ANodesBatchPassesHeldOutputAsRecords) {
    fs::path folder = testFolder();
    const std::string token = "00112233445566778899aabbccddeeff";
    writeFile(folder / "share", "3 1 printf 'one\\ntwo'; printf 'oops\\n' >&2\n"
                                "8 1 printf 'eight\\n'\n");
    struct Case {
        const char* options;
        std::map<int, std::string> out, err;
    };
    const Case cases[] = {
        {"--group", {{3, "one\ntwo\n"}, {8, "eight\n"}}, {{3, "oops\n"}}},
        {"--group --tag", {{3, "3\tone\n3\ttwo\n"}, {8, "8\teight\n"}}, {{3, "3\toops\n"}}},
        {"--line-buffer", {{3, "one\ntwo\n"}, {8, "eight\n"}}, {{3, "oops\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ProgramRun run = runProgram({"/bin/sh", "-c", "SCHEDULER_CLUSTER_RECORDS=$1 exec \"$0\" $3 0 - < \"$2\"", kBatch,
                                     token, (folder / "share").string(), c.options},
                                    RunOptions{});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "") << "a job's output passed the records by";
        std::map<int, std::string> out, err;
        std::map<int, bool> ended;
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);) {
            NodeRecord record;
            if (!readRecord(line, token, &record)) {
                // The empty line before a record, and the batch's own summary.
                EXPECT_TRUE(line.empty() || line.rfind("scheduler-batch: ", 0) == 0) << line << "\n" << run.err;
                continue;
            }
            if (record.kind == RECORD_OUTPUT || record.kind == RECORD_ERRORS) {
                EXPECT_FALSE(ended[record.row.job]) << "output after its job's end\n" << run.err;
                (record.kind == RECORD_OUTPUT ? out : err)[record.row.job] += record.text;
            }
            if (record.kind == RECORD_END) ended[record.row.job] = true;
        }
        EXPECT_EQ(out, c.out) << run.err;
        EXPECT_EQ(err, c.err) << run.err;
    }
}

// A node's batch waits for its next job together with its jobs' ends and
// timeouts: with its share's input still open and no job left in it, a job
// that ends is recorded when it ends, and one past --timeout is ended at
// its time. The feeder closes the input only once it has seen both ends
// (or after 20 s), and says so; what the jobs write to standard error comes
// as text records.
TEST(BatchRuns, ANodesBatchTakesEndsAndTimeoutsWhileItsNextJobIsLate) {
    fs::path folder = testFolder();
    const std::string token = "00112233445566778899aabbccddeeff";
    fs::path err = folder / "err";
    fs::path seen = folder / "seen";
    const char* script =
        "( printf '1 - sleep 1; echo one >&2\\n2 - sleep 100\\n'; i=0\n"
        "  while [ $i -lt 200 ] && ! grep -q ' end 2 ' \"$2\"; do sleep 0.1; i=$((i+1)); done\n"
        "  grep -q ' end 1 ' \"$2\" && grep -q ' end 2 ' \"$2\" && echo both > \"$3\"\n"
        ") | SCHEDULER_CLUSTER_RECORDS=$1 \"$0\" --timeout 3 0 - 2> \"$2\"\n";
    ProgramRun run = runProgram({"/bin/sh", "-c", script, kBatch, token, err.string(), seen.string()}, RunOptions{});
    EXPECT_EQ(run.status, 1) << readWhole(err);
    EXPECT_EQ(readWhole(seen), "both\n") << "the feed was closed before both jobs were seen to end\n" << readWhole(err);
    std::map<int, NodeRecord> ends;
    std::string text;
    std::istringstream lines(readWhole(err));
    for (std::string line; std::getline(lines, line);) {
        NodeRecord record;
        if (!readRecord(line, token, &record)) continue;
        if (record.kind == RECORD_END) ends[record.row.job] = record;
        if (record.kind == RECORD_TEXT) text += record.text;
    }
    ASSERT_EQ(ends.size(), 2u) << readWhole(err);
    EXPECT_TRUE(ends[1].row.exited && ends[1].row.exitStatus == 0) << readWhole(err);
    EXPECT_EQ(ends[1].row.reason, "");
    EXPECT_LT(ends[1].row.end - ends[1].row.start, 2.5);
    EXPECT_EQ(ends[2].row.reason, "timed out after 3 s");
    EXPECT_LT(ends[2].row.end - ends[2].row.start, 8.0);
    EXPECT_EQ(text, "one\n");
}

TEST(BatchRuns, ResultsFolderHoldsEveryJobsOutput) {
    fs::path folder = testFolder();
    fs::path results = folder / "made" / "here";
    fs::create_directories(folder / "made");
    std::string list;
    for (int i = 1; i <= 6; ++i) list += "1 echo \"out $SCHEDULER_JOB\"; echo \"err $SCHEDULER_JOB\" >&2\n";
    writeFile(folder / "jobs", list);
    for (const char* flag : {"", "--no-shell"}) {
        SCOPED_TRACE(flag);
        fs::remove_all(results);
        std::vector<std::string> arguments = {kBatch, "--results", results.string()};
        std::string jobs = (folder / "jobs").string();
        if (*flag != '\0') {
            arguments.push_back(flag);
            writeFile(folder / "jobs2", "1 /bin/sh -c 'echo \"out $SCHEDULER_JOB\"; echo \"err $SCHEDULER_JOB\" >&2'\n"
                                        "2 /bin/echo out 2\n");
            jobs = (folder / "jobs2").string();
        }
        arguments.push_back("2");
        arguments.push_back(jobs);
        ProgramRun run = runProgram(arguments, RunOptions{});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "");
        int count = *flag != '\0' ? 2 : 6;
        for (int i = 1; i <= count; ++i) {
            EXPECT_EQ(readWhole(results / (std::to_string(i) + ".out")), "out " + std::to_string(i) + "\n");
            bool writesError = *flag == '\0' || i == 1;
            EXPECT_EQ(readWhole(results / (std::to_string(i) + ".err")),
                      writesError ? "err " + std::to_string(i) + "\n" : "");
        }
        EXPECT_FALSE(fs::exists(results / (std::to_string(count + 1) + ".out")));
    }
}

// Under a limit of eight open files only two or three children fit at a
// time (each has a pidfd): the starts refused for it run later, once a job
// has ended, instead of failing. A descriptor the test runner left open
// (ctest leaves one) is closed first, so that the eight are the batch's own:
// where the kernel has no pidfds, the held start's hold socket and the
// wait's eventfd need every one of them.
TEST(BatchRuns, StartsRefusedForALimitRunOnceAJobHasEnded) {
    fs::path folder = testFolder();
    std::string list;
    for (int i = 0; i < 12; ++i) list += "0 sleep 0.1\n";
    writeFile(folder / "jobs", list);
    const char* script = "exec 3>&- 4>&- 5>&- 6>&- 7>&- && ulimit -n 8 && exec \"$0\" --joblog \"$1\" 0 \"$2\"";
    ProgramRun run = runProgram({"/bin/sh", "-c", script, kBatch,
                                 (folder / "log").string(), (folder / "jobs").string()},
                                RunOptions{});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<int, JoblogRecord> rows = rowsByJob(joblogOf(folder / "log"));
    ASSERT_EQ(rows.size(), 12u);
    for (auto& [job, row] : rows) EXPECT_EQ(row.at("exit_status"), "0") << job;
}

TEST(BatchRuns, HistoryGivesTheEstimatesThatOrderTheRun) {
    fs::path folder = testFolder();
    fs::path history = folder / "history";
    // Runtimes of 5, 1 and 3 s, and a failed start that says nothing.
    writeFile(history, "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n"
                       "1,-,0,0.000,5.000,0,,echo a,\n"
                       "2,-,1,0.000,1.000,2,,echo b,\n"
                       "3,-,0,5.000,8.000,,9,echo c,\n"
                       "4,-,1,1.000,1.000,,,echo d,CreateProcess failed on error 2: No such file or directory\n");
    struct Case {
        const char* name;
        const char* list;
        bool preferHistory;
        std::vector<int> order;  // of launch, shortest first on one processor
        const char* given;
    };
    const Case cases[] = {
        {"every estimate unknown", "- echo a\n- echo b\n- echo c\n- echo d\n", false, {2, 3, 4, 1}, "3 estimates"},
        {"written estimates stand", "- echo a\n9 echo b\n0 echo c\n2 echo d\n", false, {3, 4, 1, 2}, "1 estimate"},
        {"history preferred", "- echo a\n9 echo b\n0 echo c\n2 echo d\n", true, {2, 4, 3, 1}, "3 estimates"},
    };
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "jobs", c.list);
        std::vector<std::string> arguments = {kBatch, "--verbose", "--history", history.string()};
        if (c.preferHistory) arguments.push_back("--prefer-history");
        arguments.push_back("1");
        arguments.push_back((folder / "jobs").string());
        RunOptions options;
        options.processors = {processors[0]};
        ProgramRun run = runProgram(arguments, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(launchOrder(run.err), c.order) << run.err;
        EXPECT_NE(run.err.find(std::string("makespan ")), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string(" s, ") + c.given + " from history\n"), std::string::npos) << run.err;
    }
}

// Runtimes of 0.1, 0.6 and 0.3 s, which whole seconds would round to 0, 1
// and 0: kept to the millisecond, longest first takes them 0.6, 0.3, 0.1.
TEST(BatchRuns, FractionalEstimatesOrderTheRunAndReachTheJoblog) {
    fs::path folder = testFolder();
    fs::path history = folder / "history";
    writeFile(history, "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n"
                       "1,-,0,0.000,0.100,0,,echo a,\n"
                       "2,-,0,0.100,0.700,0,,echo b,\n"
                       "3,-,0,0.700,1.000,0,,echo c,\n");
    struct Case {
        const char* name;
        const char* list;
        bool history;
        const char* type;
        std::vector<int> order;              // of launch
        std::vector<std::string> estimates;  // of jobs 1, 2, 3 in the joblog
    };
    const Case cases[] = {
        {"learnt, longest first", "- echo a\n- echo b\n- echo c\n", true, "2", {2, 3, 1}, {"0.100", "0.600", "0.300"}},
        {"learnt, shortest first", "- echo a\n- echo b\n- echo c\n", true, "1", {1, 3, 2}, {"0.100", "0.600", "0.300"}},
        {"written, shortest first", "0.25 echo a\n0.2 echo b\n0.001 echo c\n", false, "1", {3, 2, 1},
         {"0.250", "0.200", "0.001"}},
        {"written and whole, longest first", "1.5 echo a\n2 echo b\n1.999 echo c\n", false, "2", {2, 3, 1},
         {"1.500", "2", "1.999"}},
    };
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "jobs", c.list);
        fs::path log = folder / "log.csv";
        fs::remove(log);
        std::vector<std::string> arguments = {kBatch, "--verbose", "--joblog", log.string()};
        if (c.history) {
            arguments.push_back("--history");
            arguments.push_back(history.string());
        }
        arguments.push_back(c.type);
        arguments.push_back((folder / "jobs").string());
        RunOptions options;
        options.processors = {processors[0]};
        ProgramRun run = runProgram(arguments, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(launchOrder(run.err), c.order) << run.err;
        EXPECT_NE(run.err.find("job " + std::to_string(c.order[0]) + " on processor " +
                               std::to_string(processors[0]) + ", estimate " +
                               c.estimates[static_cast<std::size_t>(c.order[0] - 1)] + " s\n"),
                  std::string::npos)
            << run.err;
        std::vector<JoblogRecord> rows;
        ASSERT_EQ(readJoblogText(readWhole(log), "\n", &rows), "");
        std::map<int, JoblogRecord> byJob = rowsByJob(rows);
        ASSERT_EQ(byJob.size(), 3u);
        for (int job = 1; job <= 3; ++job) {
            EXPECT_EQ(byJob[job]["estimate_s"], c.estimates[static_cast<std::size_t>(job - 1)]) << "job " << job;
        }
    }
}

// The order of the launches among `jobs` only.
std::vector<int> launchOrderOf(const std::string& err, const std::vector<int>& jobs) {
    std::vector<int> order;
    for (int job : launchOrder(err)) {
        if (std::find(jobs.begin(), jobs.end(), job) != jobs.end()) order.push_back(job);
    }
    return order;
}

// A first run with --learn, all estimates unknown, then the same commands
// re-ordered and one more: the second run orders them longest first by the
// first one's times, a second apart, found by command.
TEST(BatchRuns, LearnOrdersTheNextRunByThisOnesTimes) {
    fs::path folder = testFolder();
    fs::path learnt = folder / "learnt.csv";
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    if (processors.size() > 3) processors.resize(3);
    RunOptions options;
    options.processors = processors;
    ProgramRun first =
        runProgram({kBatch, "--verbose", "--learn", learnt.string(), "2", "sleep", ":::", "0.1", "2.1", "1.1"}, options);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(launchOrder(first.err), (std::vector<int>{1, 2, 3}));
    EXPECT_NE(first.err.find(", 0 estimates from history\n"), std::string::npos) << first.err;

    ProgramRun second = runProgram(
        {kBatch, "--verbose", "--learn", learnt.string(), "2", "sleep", ":::", "1.1", "0.1", "2.1", "0"}, options);
    ASSERT_EQ(second.status, 0) << second.err;
    // Job 3 (2.1 s), job 1 (1.1 s), job 2 (0.1 s); job 4 is new.
    EXPECT_EQ(launchOrderOf(second.err, {1, 2, 3}), (std::vector<int>{3, 1, 2})) << second.err;
    EXPECT_NE(second.err.find(", 3 estimates from history\n"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("job 4 on processor "), std::string::npos) << second.err;

    std::vector<JoblogRecord> rows;
    ASSERT_EQ(readJoblogText(readWhole(learnt), "\n", &rows), "");
    ASSERT_EQ(rows.size(), 7u) << "the second run's rows go after the first's";
    for (std::size_t i = 3; i < rows.size(); ++i) {
        if (rows[i].at("command") == "sleep 0") {
            EXPECT_EQ(rows[i].at("estimate_s"), "-");
            continue;
        }
        double estimate = std::stod(rows[i].at("estimate_s"));
        double value = std::stod(rows[i].at("command").substr(6));
        EXPECT_GE(estimate, value) << rows[i].at("command");
        EXPECT_LT(estimate, value + 0.9) << rows[i].at("command");
    }
}

// --resume-failed runs a failed job again as the list now writes it, and
// says so; a job that ended well with another command is still the error
// it is for --resume.
TEST(BatchRuns, ResumeFailedRunsACorrectedCommandAndSaysWhichChanged) {
    fs::path folder = testFolder();
    const std::string header = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason";
    fs::path jobs = folder / "jobs";
    fs::path marker = folder / "fixed";
    writeFile(jobs, "0 echo one\n0 touch " + marker.string() + "\n");
    struct Case {
        const char* name;
        const char* option;
        std::string rows;     // after the header
        int status;
        std::string err;      // "LOG" for the joblog's path
        bool runs;            // the corrected job 2 ran
    };
    const Case cases[] = {
        {"a failed command corrected", "--resume-failed", "1,-,0,0.000,0.001,0,,echo one,\n2,-,0,0.000,0.001,1,,false,\n",
         0,
         "scheduler-batch: LOG:3: job 2 failed as another command; it runs as JOBS now writes it\n"
         "scheduler-batch: 1 job skipped, ended with status 0 in LOG\n",
         true},
        {"--resume refuses it still", "--resume", "1,-,0,0.000,0.001,0,,echo one,\n2,-,0,0.000,0.001,1,,false,\n", 2,
         "scheduler-batch: LOG:3: job 2 has another command than line 2 of JOBS: the job file has changed since the joblog\n", false},
        {"a command that ended well and changed", "--resume-failed",
         "1,-,0,0.000,0.001,0,,echo 1,\n2,-,0,0.000,0.001,1,,false,\n", 2,
         "scheduler-batch: LOG:2: job 1 has another command than line 1 of JOBS: the job file has changed since the joblog\n", false},
        // Once a run took the corrected command on, its row is the one that
        // counts: the old failed row is no change any more.
        {"--resume after the correction ran", "--resume",
         "1,-,0,0.000,0.001,0,,echo one,\n2,-,0,0.000,0.001,1,,false,\n2,-,0,0.000,0.001,0,,TOUCH,\n", 0,
         "scheduler-batch: 2 jobs skipped, ended with status 0 in LOG\n", false},
        {"--resume-failed after the correction ran", "--resume-failed",
         "1,-,0,0.000,0.001,0,,echo one,\n2,-,0,0.000,0.001,1,,false,\n2,-,0,0.000,0.001,0,,TOUCH,\n", 0,
         "scheduler-batch: 2 jobs skipped, ended with status 0 in LOG\n", false},
        {"--resume after the correction failed too", "--resume",
         "1,-,0,0.000,0.001,0,,echo one,\n2,-,0,0.000,0.001,1,,false,\n2,-,0,0.000,0.001,1,,TOUCH,\n", 0,
         "scheduler-batch: 1 job skipped, ended with status 0 in LOG\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(marker);
        fs::path log = folder / "log.csv";
        std::string rows = c.rows;
        for (std::size_t at; (at = rows.find("TOUCH")) != std::string::npos;) rows.replace(at, 5, "touch " + marker.string());
        writeFile(log, header + "\n" + rows);
        ProgramRun run = runProgram({kBatch, c.option, log.string(), "0", jobs.string()}, RunOptions{});
        EXPECT_EQ(run.status, c.status) << run.err;
        std::string expected = c.err;
        for (std::size_t at; (at = expected.find("LOG")) != std::string::npos;) expected.replace(at, 3, log.string());
        for (std::size_t at; (at = expected.find("JOBS")) != std::string::npos;) expected.replace(at, 4, jobs.string());
        EXPECT_EQ(run.err.substr(0, expected.size()), expected);
        EXPECT_EQ(fs::exists(marker), c.runs);
        EXPECT_EQ(run.out, "") << "job 1 ended well and runs no more";
    }
}

TEST(BatchRuns, AMalformedJoblogOrAChangedListStopsBeforeAnyJobWithItsLine) {
    fs::path folder = testFolder();
    fs::path marker = folder / "started";
    fs::path jobs = folder / "jobs";
    std::string touch = "touch " + marker.string();
    writeFile(jobs, "1 " + touch + "\n# a comment\n1 " + touch + " second\n");
    fs::path log = folder / "log";
    const std::string header = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason";
    struct Case {
        const char* name;
        const char* option;
        std::string text;     // of the joblog, with CR LF or LF
        std::string message;  // after "LOG:"
    };
    const Case cases[] = {
        {"history, a short row", "--history", header + "\r\n1,-,0,0.000,1.000,0,,x\r\n", "2: 8 fields, not 9"},
        {"history, a NUL byte", "--history", header + "\n1,-,0,0.000,1.000,0,,\"x\n" + std::string(1, '\0') + "\",\n",
         "2: a NUL byte"},
        {"resume, a joblog of scheduler-cluster", "--resume", header + ",node\n1,-,0,0.000,1.000,0,,x,,n1\n",
         "1: the header has the fields " + header + ",node, not scheduler-batch's " + header + ",start_epoch_s,try,processors"},
        {"history, no header", "--history", "1,-,0,0.000,1.000,0,,x,\n", "1: the header is not a joblog's"},
        {"resume, a bad time", "--resume", header + "\n1,-,0,0.000,1.000,0,,\"" + touch + "\",\n1,-,0,0.000,x,0,,y,\n",
         "3: end_s \"x\" is not in seconds"},
        {"resume, another command", "--resume", header + "\n2,-,0,0.000,1.000,0,,touch elsewhere,\n",
         "2: job 2 has another command than line 3 of " + jobs.string() + ": the job file has changed since the joblog"},
        {"resume, a job not in the list", "--resume", header + "\n1,-,0,0.000,1.000,3,,\"" + touch + "\",\n3,-,0,0.000,1.000,0,,x,\n",
         "3: job 3 is not in " + jobs.string() + ", which has 2 jobs: the job file has changed since the joblog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(log, c.text);
        ProgramRun run = runProgram({kBatch, c.option, log.string(), "0", jobs.string()}, RunOptions{});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "scheduler-batch: " + log.string() + ":" + c.message + "\n");
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(readWhole(log), c.text) << "the joblog was written";
    }
}

// The job numbers of the marker file, one a line, each as often as it is there.
std::map<int, int> markerCounts(const fs::path& path) {
    std::map<int, int> counts;
    std::ifstream in(path);
    int job = 0;
    while (in >> job) ++counts[job];
    return counts;
}

// A batch killed midway, then resumed: every job has run once in all, but
// those that were running at the kill, which run again. Each job appends its
// number to a marker file as it starts. The first P jobs (one for each
// processor) end at once; the rest wait for a file that is made only after
// the kill, so that at the kill the joblog holds exactly the first P rows and
// the next P jobs are running or about to.
TEST(BatchRuns, AResumeAfterAKillRunsEveryJobOnceButThoseRunningAtTheKill) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    OwnChildrenEnder ender;
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    int count = static_cast<int>(processors.size());
    fs::path folder = testFolder();
    fs::path markers = folder / "markers";
    fs::path go = folder / "go";
    fs::path log = folder / "log";
    std::string list;
    for (int i = 1; i <= 3 * count; ++i) {
        list += "0 echo $SCHEDULER_JOB >> " + markers.string();
        if (i > count) list += "; while [ ! -e " + go.string() + " ]; do sleep 0.05; done";
        list += "\n";
    }
    writeFile(folder / "jobs", list);
    pid_t batch = spawnBatch({kBatch, "--resume", log.string(), "0", (folder / "jobs").string()});
    ASSERT_GT(batch, 0);
    ASSERT_TRUE(within(std::chrono::seconds(60), [&] {
        std::vector<JoblogRecord> rows;
        return readJoblogText(readWhole(log), "\n", &rows).empty() && static_cast<int>(rows.size()) == count;
    }));
    kill(batch, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(batch, &status, 0), batch);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // What the killed batch left running ends here, so that no job of the
    // first run can start or append after this point.
    endOwnChildren();
    std::string before = readWhole(log);
    std::map<int, JoblogRecord> ended = rowsByJob(joblogOf(log));
    std::map<int, int> started = markerCounts(markers);
    ASSERT_EQ(static_cast<int>(ended.size()), count) << before;
    for (int job = 1; job <= count; ++job) {
        ASSERT_EQ(ended.count(job), 1u) << before;
        EXPECT_EQ(ended[job].at("exit_status"), "0");
    }
    for (auto& [job, times] : started) EXPECT_EQ(times, 1) << "job " << job << " before the resume";
    // No job of the last P started before the kill: every slot was taken.
    for (int job = 2 * count + 1; job <= 3 * count; ++job) EXPECT_EQ(started.count(job), 0u) << job;

    writeFile(go, "");
    RunOptions options;
    options.processors = processors;
    ProgramRun run = runProgram({kBatch, "--resume", log.string(), "0", (folder / "jobs").string()}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("scheduler-batch: " + std::to_string(count) + (count == 1 ? " job" : " jobs") + " skipped, ended with status 0 in " +
                                log.string() + "\n",
                            0),
              0u)
        << run.err;
    std::string after = readWhole(log);
    EXPECT_EQ(after.rfind(before, 0), 0u) << "the rows of the first run were not kept:\n" << after;
    std::vector<JoblogRecord> rows = joblogOf(log);  // a second header would be a row of the wrong fields
    ASSERT_EQ(static_cast<int>(rows.size()), 3 * count) << after;
    std::map<int, int> rowsOf;
    for (const JoblogRecord& row : rows) {
        ++rowsOf[std::stoi(row.at("job"))];
        EXPECT_EQ(row.at("exit_status"), "0");
    }
    std::map<int, int> total = markerCounts(markers);
    for (int job = 1; job <= 3 * count; ++job) {
        SCOPED_TRACE("job " + std::to_string(job));
        EXPECT_EQ(rowsOf[job], 1);
        // Run once more than before the resume unless it had ended well.
        EXPECT_EQ(total[job], started[job] + (job <= count ? 0 : 1));
    }
    endOwnChildren();
}

// A job that starts a grandchild, writes its pid and waits for it.
std::string grandchildJob(const fs::path& folder) {
    return "1 sleep 300 & echo $! > " + (folder / "grandchild").string() + "; echo $$ > " +
           (folder / "job").string() + "; wait\n";
}

TEST(BatchRuns, NothingIsLeftRunningAfterAnInterruptOrATimeout) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct Case {
        const char* name;
        int signal;  // sent to the batch once the grandchild runs; 0: none, the timeout ends the job
        int status;  // as waitpid reports it
    };
    const Case cases[] = {
        {"Ctrl-C", SIGINT, SIGINT},
        {"SIGTERM", SIGTERM, SIGTERM},
        {"a timeout", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = testFolder();
        writeFile(folder / "jobs", grandchildJob(folder) + "1 sleep 300\n");
        pid_t batch = spawnBatch({kBatch, "--timeout", c.signal == 0 ? "2" : "100", "--joblog",
                                  (folder / "log").string(), "0", (folder / "jobs").string()});
        ASSERT_GT(batch, 0);
        ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return readPid(folder / "job") > 0; }));
        pid_t grandchild = readPid(folder / "grandchild");
        pid_t job = readPid(folder / "job");
        ASSERT_GT(grandchild, 0);
        if (c.signal != 0) kill(batch, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(batch, &status, 0), batch);
        if (c.signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.status) << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
            std::map<int, JoblogRecord> rows = rowsByJob(joblogOf(folder / "log"));
            EXPECT_EQ(rows[1].at("signal"), "15");
            EXPECT_EQ(rows[1].at("reason"), "timed out after 2 s");
        }
        EXPECT_TRUE(ended(job)) << "the job " << job << " still runs";
        EXPECT_TRUE(ended(grandchild)) << "the grandchild " << grandchild << " still runs";
        endOwnChildren();
    }
}

// The state of the process whose pid a job wrote to `file`, as the job after
// it saw it and wrote to `seen`: "gone", or its state letter.
const char kSeeState[] = "s=$(cat /proc/$(cat %s)/stat 2>/dev/null); set -- $s; echo ${3:-gone} > %s";

bool pidfdsWork() {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0u));
    if (pidfd < 0) return false;
    close(pidfd);
    return true;
}

// A timed-out job whose remains outlive it: they hold its processor, and the
// job after it there starts only once the SIGKILL that follows the grace has
// ended them. The batch has the processors of one job; its second job looks
// at the remain the first one left.
TEST(BatchRuns, ATimedOutJobsRemainsEndBeforeTheNextJobTakesItsProcessor) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    OwnChildrenEnder ender;
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    struct Case {
        const char* name;
        const char* job;  // writes the remain's pid to the file its %s names
        bool contained;
        int cpus;  // the processors each job takes, and the batch has
    };
    const char kIgnoresTerm[] = "sh -c 'trap \"\" TERM; sleep 60 & echo $! > %s; wait'";
    const char kOwnSession[] = "setsid sh -c 'echo $$ > %s; exec sleep 60' & wait";
    const Case cases[] = {
        {"a grandchild that ignores TERM, in the job's group", kIgnoresTerm, false, 1},
        {"a child in a session of its own", kOwnSession, false, 1},
        {"a grandchild that ignores TERM, contained", kIgnoresTerm, true, 1},
        {"a child in a session of its own, contained", kOwnSession, true, 1},
        {"a child in a session of its own, of a job of two processors", kOwnSession, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without pidfds, a contained run cannot name the keeper's orphans
        // safely, and leaves them to the end of the run.
        if (c.contained && c.job == kOwnSession && !pidfdsWork()) {
            std::printf("skipped: %s needs pidfds, which this kernel lacks\n", c.name);
            continue;
        }
        if (processors.size() < static_cast<std::size_t>(c.cpus)) {
            std::printf("skipped: %s needs %d processors\n", c.name, c.cpus);
            continue;
        }
        fs::path folder = testFolder();
        fs::path remain = folder / "remain";
        fs::path seen = folder / "seen";
        char first[512];
        char second[512];
        std::snprintf(first, sizeof first, c.job, remain.c_str());
        std::snprintf(second, sizeof second, kSeeState, remain.c_str(), seen.c_str());
        writeFile(folder / "jobs", std::string("1 ") + first + "\n1 " + second + "\n");
        RunOptions options;
        options.processors.assign(processors.begin(), processors.begin() + c.cpus);
        std::vector<std::string> arguments = {kBatch, "--timeout", "1", "--cpus", std::to_string(c.cpus),
                                              "--joblog", (folder / "log").string()};
        if (c.contained) arguments.push_back("--contain");
        arguments.insert(arguments.end(), {"0", (folder / "jobs").string()});
        ProgramRun run = runProgram(arguments, options);
        EXPECT_EQ(run.status, 1) << run.err;
        std::map<int, JoblogRecord> rows = rowsByJob(joblogOf(folder / "log"));
        ASSERT_EQ(rows.size(), 2u) << run.err;
        EXPECT_EQ(rows[1].at("reason"), "timed out after 1 s");
        std::string state = readWhole(seen);
        EXPECT_TRUE(state == "gone\n" || state == "Z\n") << "the next job saw the remain as " << state;
        // The remain ignores TERM or never gets it: only the SIGKILL after the
        // two seconds' grace ends it, so the next start comes that much later.
        double gap = std::stod(rows[2].at("start_s")) - std::stod(rows[1].at("start_s"));
        EXPECT_GE(gap, 2.5) << "the next job started " << gap << " s after the timed-out one";
        // A contained remain wrote its pid in the run's namespace, which
        // ended with the run; the next job saw it there.
        pid_t left = readPid(remain);
        ASSERT_GT(left, 0);
        if (!c.contained) {
            EXPECT_TRUE(ended(left)) << "the remain " << left << " still runs";
        }
    }
}

TEST(BatchRuns, AStopStopsEveryJobAndAContinueGoesOn) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    fs::path folder = testFolder();
    fs::path go = folder / "go";
    // The job waits with builtins only: a shell that forked a command could
    // be caught by the stop between its vfork and the child's exec, and then
    // shows as waiting in the kernel (D), not stopped, until the child goes on.
    writeFile(folder / "jobs", "1 echo $$ > " + (folder / "job").string() + "; while [ ! -e " + go.string() +
                                   " ]; do :; done\n");
    pid_t batch = spawnBatch({kBatch, "0", (folder / "jobs").string()});
    ASSERT_GT(batch, 0);
    ASSERT_TRUE(within(std::chrono::seconds(30), [&] { return readPid(folder / "job") > 0; }));
    pid_t job = readPid(folder / "job");
    kill(batch, SIGTSTP);
    int status = 0;
    ASSERT_EQ(waitpid(batch, &status, WUNTRACED), batch);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return stateOf(job) == 'T'; })) << stateOf(job);
    kill(batch, SIGCONT);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return stateOf(job) != 'T'; })) << stateOf(job);
    writeFile(go, "");
    ASSERT_EQ(waitpid(batch, &status, 0), batch);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(ended(job));
    endOwnChildren();
}

// The rows' job numbers in the joblog's order.
std::vector<int> jobsInRowOrder(const std::vector<JoblogRecord>& rows) {
    std::vector<int> jobs;
    for (const JoblogRecord& row : rows) jobs.push_back(std::stoi(row.at("job")));
    return jobs;
}

double epochNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A failed try runs again before the jobs after it, each try with its own
// row; the run fails only where the last try did.
TEST(BatchRuns, RetriesRunAFailedJobAgainInItsPlace) {
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    fs::path folder = testFolder();
    fs::path counter = folder / "counter";
    // Fails on its first two tries, by a count kept in a file.
    std::string flaky = "n=$(cat " + counter.string() + " 2>/dev/null || echo 0); echo $((n + 1)) > " +
                        counter.string() + "; [ $n -ge 2 ]";
    struct Case {
        const char* name;
        std::string job;
        const char* retries;  // nullptr: no --retries
        std::vector<std::string> statuses;  // of job 1's tries, in order
        int status;
        const char* summary;
    };
    const Case cases[] = {
        {"flaky, tries enough", flaky, "2", {"1", "1", "0"}, 0, "0 failed, 2 retries"},
        {"flaky, tries too few", flaky, "1", {"1", "1"}, 1, "1 failed (1), 1 retry"},
        {"flaky, no retries", flaky, nullptr, {"1"}, 1, "1 failed (1), makespan"},
        {"always fails", "exit 3", "3", {"3", "3", "3", "3"}, 1, "1 failed (1), 3 retries"},
        {"never fails", "true", "3", {"0"}, 0, "0 failed, 0 retries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(counter);
        writeFile(folder / "jobs", "1 " + c.job + "\n1 true\n");
        fs::path joblog = folder / "log";
        std::vector<std::string> arguments = {kBatch, "--joblog", joblog.string()};
        if (c.retries != nullptr) arguments.insert(arguments.end(), {"--retries", c.retries});
        arguments.insert(arguments.end(), {"0", (folder / "jobs").string()});
        // On one processor the order of the rows is the order of the tries.
        RunOptions options;
        options.processors = {processors[0]};
        ProgramRun run = runProgram(arguments, options);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.summary), std::string::npos) << run.err;
        std::vector<JoblogRecord> rows = joblogOf(joblog);
        std::vector<int> expected(c.statuses.size(), 1);
        expected.push_back(2);
        EXPECT_EQ(jobsInRowOrder(rows), expected);
        for (std::size_t i = 0; i < c.statuses.size() && i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].at("exit_status"), c.statuses[i]) << "try " << i + 1;
            EXPECT_EQ(rows[i].at("try"), std::to_string(i + 1));
        }
        if (rows.size() == expected.size()) {
            EXPECT_EQ(rows.back().at("try"), "1");
        }
    }
}

// After the rule's count, no job starts; "now" ends the running ones, "soon"
// lets them end. The jobs not started have no row, and --resume runs them.
TEST(BatchRuns, HaltStopsTheRunByItsRule) {
    std::vector<int> processors = usableProcessors();
    if (processors.size() < 2) GTEST_SKIP() << "needs 2 processors, to hold a job running at the halt";
    fs::path folder = testFolder();
    fs::path go = folder / "go";
    // Runs for 20 s unless `go` is there; a halt that ends it does so at once.
    std::string held = "[ -e " + go.string() + " ] || sleep 20";
    struct Row {
        const char* exitStatus;
        const char* signal;
        const char* reason;
    };
    struct Case {
        const char* rule;
        std::vector<std::string> jobs;  // on 2 processors, first come first served
        std::map<int, Row> rows;        // a job without one was never started
        int status;
        const char* summary;
    };
    const Case cases[] = {
        {"now,fail=1", {"exit 4", held, "true", "true"},
         {{1, {"4", "", ""}}, {2, {"", "15", "ended by --halt now,fail=1"}}},
         1, "1 failed (1), makespan"},
        {"soon,fail=1", {"exit 4", "sleep 3", "true", "true"}, {{1, {"4", "", ""}}, {2, {"0", "", ""}}}, 1,
         "1 failed (1), makespan"},
        {"now,success=1", {"true", held, "exit 4"},
         {{1, {"0", "", ""}}, {2, {"", "15", "ended by --halt now,success=1"}}}, 0, "0 failed, makespan"},
        // 50% of 4 jobs: the second failure, on the processor the first left.
        {"now,fail=50%", {"exit 4", held, "exit 5", "true"},
         {{1, {"4", "", ""}}, {2, {"", "15", "ended by --halt now,fail=50%"}}, {3, {"5", "", ""}}}, 1,
         "2 failed (1, 3), makespan"},
        {"soon,success=2", {"true", "sleep 3", "true", "exit 4"},
         {{1, {"0", "", ""}}, {2, {"0", "", ""}}, {3, {"0", "", ""}}}, 0, "0 failed, makespan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        fs::remove(go);
        std::string list;
        for (const std::string& job : c.jobs) list += "1 " + job + "\n";
        writeFile(folder / "jobs", list);
        fs::path joblog = folder / "log";
        fs::remove(joblog);
        RunOptions options;
        options.processors = {processors[0], processors[1]};
        ProgramRun run = runProgram({kBatch, "--halt", c.rule, "--resume", joblog.string(), "0",
                                     (folder / "jobs").string()},
                                    options);
        EXPECT_EQ(run.status, c.status) << run.err;
        std::map<int, JoblogRecord> rows = rowsByJob(joblogOf(joblog));
        EXPECT_EQ(rows.size(), c.rows.size());
        for (const auto& [job, expected] : c.rows) {
            SCOPED_TRACE("job " + std::to_string(job));
            ASSERT_EQ(rows.count(job), 1u);
            EXPECT_EQ(rows[job].at("exit_status"), expected.exitStatus);
            // A job the halt reaches as it starts, before its shell can take
            // the SIGTERM, ends by the SIGKILL after the grace.
            bool killed = std::string(expected.signal) == "15" && rows[job].at("signal") == "9";
            if (!killed) {
                EXPECT_EQ(rows[job].at("signal"), expected.signal);
            }
            EXPECT_EQ(rows[job].at("reason"), expected.reason);
        }
        std::size_t unstarted = c.jobs.size() - c.rows.size();
        bool now = std::string(c.rule).rfind("now", 0) == 0;
        std::string stopped = std::string("; stopped by --halt ") + c.rule + ": " + std::to_string(unstarted) +
                              (unstarted == 1 ? " job" : " jobs") + " not started" + (now ? ", 1 job ended\n" : "\n");
        EXPECT_NE(run.err.find(c.summary), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(stopped), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string("scheduler-batch: --halt ") + c.rule + " is met"), std::string::npos)
            << run.err;

        // Resumed, the run starts what did not end with status 0: the jobs
        // the halt left unstarted, and those it ended.
        writeFile(go, "");
        ProgramRun resumed = runProgram({kBatch, "--resume", joblog.string(), "0", (folder / "jobs").string()},
                                        options);
        std::vector<JoblogRecord> all = joblogOf(joblog);
        std::set<int> again;
        for (std::size_t i = rows.size(); i < all.size(); ++i) again.insert(std::stoi(all[i].at("job")));
        std::set<int> expected;
        for (int job = 1; job <= static_cast<int>(c.jobs.size()); ++job) {
            auto row = c.rows.find(job);
            if (row == c.rows.end() || std::string(row->second.exitStatus) != "0") expected.insert(job);
        }
        EXPECT_EQ(again, expected) << resumed.err;
    }
}

// A limit relative to each job's estimate, or to its history's runtime; in
// fractions of a second; and the sooner of a fixed one and a relative one.
TEST(BatchRuns, TimeoutsFollowTheEstimateAndTakeFractions) {
    fs::path folder = testFolder();
    fs::path history = folder / "history";
    writeFile(history, std::string("job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n") +
                           "1,-,0,0.000,1.000,0,,sleep 20,\n");
    struct Case {
        std::vector<std::string> options;
        const char* job;
        const char* signal;  // "15": ended for its time
        const char* reason;
    };
    const Case cases[] = {
        {{"--timeout", "200%"}, "1 sleep 20", "15", "timed out after 2 s"},
        {{"--timeout", "200%"}, "5 sleep 1", "", ""},
        {{"--timeout", "200%"}, "- sleep 3", "", ""},
        {{"--timeout", "200%", "--history", history.string()}, "- sleep 20", "15", "timed out after 2 s"},
        {{"--timeout", "0.5"}, "- sleep 20", "15", "timed out after 0.5 s"},
        {{"--timeout", "0.5", "--timeout", "1000%"}, "1 sleep 20", "15", "timed out after 0.5 s"},
        {{"--timeout", "100%", "--timeout", "30"}, "1 sleep 20", "15", "timed out after 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + " " + c.job);
        writeFile(folder / "jobs", std::string(c.job) + "\n");
        fs::path joblog = folder / "log";
        std::vector<std::string> arguments = {kBatch, "--joblog", joblog.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"0", (folder / "jobs").string()});
        ProgramRun run = runProgram(arguments, RunOptions{});
        EXPECT_EQ(run.status, *c.signal == '\0' ? 0 : 1) << run.err;
        std::map<int, JoblogRecord> rows = rowsByJob(joblogOf(joblog));
        ASSERT_EQ(rows.count(1), 1u);
        EXPECT_EQ(rows[1].at("signal"), c.signal);
        EXPECT_EQ(rows[1].at("reason"), c.reason);
    }
}

// Each row says when its try started on the wall clock: a run and its
// resume, whose times both start at 0, are told apart. A joblog from before
// the field still resumes, and keeps its own fields.
TEST(BatchRuns, TheJoblogSaysWhenOnTheWallClock) {
    fs::path folder = testFolder();
    fs::path made = folder / "made";
    writeFile(folder / "jobs", "1 true\n1 test -e " + made.string() + "\n");
    fs::path joblog = folder / "log";
    double before = epochNow();
    ProgramRun first = runProgram({kBatch, "--resume", joblog.string(), "0", (folder / "jobs").string()}, RunOptions{});
    double between = epochNow();
    EXPECT_EQ(first.status, 1) << first.err;
    writeFile(made, "");
    ProgramRun second = runProgram({kBatch, "--resume", joblog.string(), "0", (folder / "jobs").string()}, RunOptions{});
    double after = epochNow();
    EXPECT_EQ(second.status, 0) << second.err;
    std::vector<JoblogRecord> rows = joblogOf(joblog);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        double start = std::stod(rows[i].at("start_epoch_s"));
        // The joblog keeps milliseconds, rounded: a start may read up to 1 ms off.
        double low = (i < 2 ? before : between) - 0.001;
        double high = (i < 2 ? between : after) + 0.001;
        EXPECT_GE(start, low);
        EXPECT_LE(start, high);
        EXPECT_EQ(rows[i].at("try"), "1");
    }
    EXPECT_EQ(rows[2].at("job"), "2");

    // Written before the wall-clock field: nine fields a row, then and after.
    fs::path earlier = folder / "earlier";
    const std::string header = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n";
    writeFile(earlier, header + "1,1,0,0.000,0.001,0,,true,\n2,1,0,0.001,0.002,1,,test -e " + made.string() + ",\n");
    ProgramRun resumed = runProgram({kBatch, "--resume", earlier.string(), "--history", earlier.string(), "0",
                                     (folder / "jobs").string()},
                                    RunOptions{});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("1 job skipped"), std::string::npos) << resumed.err;
    std::string text = readWhole(earlier);
    EXPECT_EQ(text.rfind(header, 0), 0u) << text;
    std::vector<JoblogRecord> kept = joblogOf(earlier);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[2].at("job"), "2");
    EXPECT_EQ(kept[2].at("exit_status"), "0");
    EXPECT_EQ(kept[2].count("start_epoch_s"), 0u);
}

// Lines of `text`, the last one without its line end included.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

// Jobs that write at once, in pieces, with and without line ends, on both
// streams: each mode keeps what it promises, and loses nothing.
TEST(BatchRuns, EachOutputModeKeepsItsOrder) {
    std::vector<int> processors = usableProcessors();
    if (processors.size() < 2) GTEST_SKIP() << "needs 2 processors, for jobs that write at once";
    int count = std::min<int>(4, static_cast<int>(processors.size()));
    fs::path folder = testFolder();
    // Job N writes "N:a N:b N:c" in three pieces a fifth of a second apart,
    // the line's end, then "N:last" without one; and "N:err" to its error
    // output, in two pieces.
    std::string list;
    for (int j = 0; j < count; ++j) {
        list += "1 n=$SCHEDULER_JOB; for p in a b c; do printf \"$n:$p \"; sleep 0.2; done; echo; "
                "printf \"$n:\" >&2; sleep 0.2; echo err >&2; printf \"$n:last\"\n";
    }
    writeFile(folder / "jobs", list);
    struct Case {
        std::vector<std::string> options;
        bool grouped;  // each job's output whole, one job after another
        bool tagged;
    };
    const Case cases[] = {
        {{"--group"}, true, false},
        {{"--line-buffer"}, false, false},
        {{"--tag"}, true, true},
        {{"--line-buffer", "--tag"}, false, true},
        {{"--ungroup"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> arguments = {kBatch};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"0", (folder / "jobs").string()});
        RunOptions options;
        options.processors = std::vector<int>(processors.begin(), processors.begin() + count);
        ProgramRun run = runProgram(arguments, options);
        ASSERT_EQ(run.status, 0) << run.err;
        bool straight = c.options[0] == "--ungroup";
        for (int n = 1; n <= count; ++n) {
            std::string job = std::to_string(n);
            std::string tag = c.tagged ? job + "\t" : "";
            std::string line = tag + job + ":a " + job + ":b " + job + ":c \n";
            std::string last = tag + job + ":last";
            if (straight) {
                // Nothing is lost, whatever the order.
                for (const char* piece : {":a ", ":b ", ":c ", ":last"}) {
                    EXPECT_NE(run.out.find(job + piece), std::string::npos) << run.out;
                }
                continue;
            }
            // A job's last line without an end is given one, so that no
            // other output joins it.
            std::string whole = c.grouped ? line + last + "\n" : line;
            EXPECT_NE(run.out.find(whole), std::string::npos) << "job " << n << ":\n" << run.out;
            EXPECT_NE(run.out.find(last + "\n"), std::string::npos) << run.out;
            EXPECT_NE(run.err.find(tag + job + ":err\n"), std::string::npos) << run.err;
        }
        if (straight) continue;
        // Every line is one job's, whole, under its tag where there is one.
        std::vector<std::string> lines = linesOf(run.out);
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 * count)) << run.out;
        for (const std::string& line : lines) {
            std::string rest = line;
            std::string job;
            if (c.tagged) {
                std::size_t tab = line.find('\t');
                ASSERT_NE(tab, std::string::npos) << line;
                job = line.substr(0, tab);
                rest = line.substr(tab + 1);
            } else {
                job = line.substr(0, line.find(':'));
            }
            bool whole = rest == job + ":a " + job + ":b " + job + ":c " || rest == job + ":last";
            EXPECT_TRUE(whole) << "a line mixed or cut: \"" << line << "\"";
        }
    }
}

// A job made from groups of values is tagged with them.
TEST(BatchRuns, TagsAreTheJobsValuesWhereGroupsMadeThem) {
    ProgramRun run = runProgram({kBatch, "--tag", "0", "echo", "{1}-{2}", ":::", "a", "b", ":::", "x y"}, RunOptions{});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = linesOf(run.out);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"a x y\ta-x y", "b x y\tb-x y"})) << run.out;
}

// Output held for the tool that cannot be written fails the run, said once.
TEST(BatchRuns, HeldOutputThatCannotBeWrittenFailsOnce) {
    fs::path folder = testFolder();
    writeFile(folder / "jobs", "1 echo one\n1 echo two\n1 echo three\n");
    for (const char* mode : {"--group", "--line-buffer"}) {
        SCOPED_TRACE(mode);
        RunOptions options;
        options.outputFault = OutputFault::deviceFull;
        ProgramRun run = runProgram({kBatch, mode, "0", (folder / "jobs").string()}, options);
        EXPECT_EQ(run.status, 1) << run.err;
        std::string report = writeReportIn(run.err);
        ASSERT_NE(report, "") << run.err;
        std::size_t first = run.err.find(report);
        EXPECT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(report, first + 1), std::string::npos) << "reported twice: " << run.err;
    }
}

}  // namespace
