// scheduler-plan --joblog as a user runs it, its files read back by other
// programs: the trace by Python's JSON parser, one complete event a row
// with its process, thread and times; the charts rendered by rsvg-convert
// and by headless Chromium where they are installed; and 100,000 rows drawn
// and traced within a bound of memory that grows flat with the rows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plan/run_log.h"
#include "support/child_process.h"
#include "support/program_folder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char kBatchHeader[] = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n";
const char kClusterHeader[] = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,node\n";

// A cluster's joblog of three nodes, with a failed job, a timed-out one and
// a command that JSON and XML must both escape.
const char kClusterRows[] =
    "1,4,0,0.010,4.020,0,,sleep 4,,node1\n"
    "2,4,1,0.012,4.015,0,,sleep 4,,node2\n"
    "3,3,0,0.030,3.100,0,,\"echo \"\"<a & b>\"\"\\\",,node3\n"
    "4,3,1,0.040,3.050,1,,exit 1,,node1\n"
    "5,2,1,0.041,2.300,,15,sleep 9,timed out after 2 s,node3\n"
    "6,2,0,3.101,5.200,0,,sleep 2,,node3\n"
    "7,1,1,3.060,4.070,0,,sleep 1,,node1\n"
    "8,1,0,4.030,5.040,0,,sleep 1,,node2\n";

const char kJobList[] = "4 sleep 4\n4 sleep 4\n3 echo \"<a & b>\"\\\n3 exit 1\n2 sleep 9\n2 sleep 2\n1 sleep 1\n1 sleep 1\n";

// The first of `names` found on PATH, or "".
std::string onPath(const std::vector<std::string>& names) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path == nullptr ? "" : path);
    std::vector<std::string> list;
    for (std::string folder; std::getline(folders, folder, ':');) list.push_back(folder);
    for (const std::string& name : names) {
        for (const std::string& folder : list) {
            fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        }
    }
    return "";
}

class RunRenders : public ::testing::Test {
protected:
    fs::path folder;

    void SetUp() override { folder = makeProgramFolder({}).path; }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    }

    ProgramRun plan(const std::vector<std::string>& arguments) { return runAsText(PLAN_PATH, arguments, {}); }

    // The files the charts of a batch's and a cluster's joblog, and of the
    // cluster's run under its plan, are drawn to.
    std::vector<fs::path> drawCharts() {
        std::vector<fs::path> charts;
        fs::path batch = write("batch.csv", std::string(kBatchHeader) +
                                                "1,2,0,0.000,2.000,0,,a,\n2,1,1,0.000,1.000,3,,b,\n"
                                                "3,1,1,1.000,2.000,,15,c,timed out after 1 s\n");
        fs::path cluster = write("cluster.csv", std::string(kClusterHeader) + kClusterRows);
        fs::path jobs = write("jobs", kJobList);
        const std::vector<std::vector<std::string>> runs = {
            {"--joblog", batch.string(), "--svg", (folder / "batch.svg").string()},
            {"--joblog", cluster.string(), "--svg", (folder / "cluster.svg").string()},
            {"--joblog", cluster.string(), "--jobs", jobs.string(), "--svg", (folder / "planned.svg").string()},
        };
        for (const std::vector<std::string>& arguments : runs) {
            ProgramRun result = plan(arguments);
            EXPECT_EQ(result.status, 0) << result.err;
            charts.push_back(arguments.back());
        }
        return charts;
    }
};

TEST_F(RunRenders, TheTableHoldsTheRunBesideItsPlan) {
    fs::path cluster = write("cluster.csv", std::string(kClusterHeader) + kClusterRows);
    fs::path jobs = write("jobs", kJobList);
    ProgramRun result = plan({"--joblog", cluster.string(), "--jobs", jobs.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.rfind("8 jobs of " + cluster.string() + " on 6 processors of 3 nodes, 2 failed (1 timed out)\n", 0),
              0u)
        << result.out;
    // The jobs started as the list's order has them, first come first serve.
    EXPECT_NE(result.out.find("the run followed first come first serve"), std::string::npos) << result.out;
    // 20 s of estimates on 6 lanes: a bound of 4 s, the longest job, where
    // the plan ends; the run ends at 5.2 s, busy 20.471 s of 31.2 s.
    double planned = 0, plannedRatio = 0, plannedBusy = 0, measured = 0, measuredRatio = 0, measuredBusy = 0;
    std::size_t planRow = result.out.find("\nplan, first come first serve");
    std::size_t runRow = result.out.find("\nrun ");
    ASSERT_NE(planRow, std::string::npos) << result.out;
    ASSERT_NE(runRow, std::string::npos) << result.out;
    ASSERT_EQ(std::sscanf(result.out.c_str() + planRow, "\nplan, first come first serve %lf %lf %lf", &planned,
                          &plannedRatio, &plannedBusy),
              3)
        << result.out;
    ASSERT_EQ(std::sscanf(result.out.c_str() + runRow, "\nrun %lf %lf %lf", &measured, &measuredRatio, &measuredBusy), 3)
        << result.out;
    EXPECT_EQ(planned, 4);
    EXPECT_DOUBLE_EQ(plannedRatio, 1.00);
    EXPECT_DOUBLE_EQ(measured, 5.2);
    EXPECT_DOUBLE_EQ(measuredRatio, 1.30);
    EXPECT_NEAR(measuredBusy, 100 * 20.471 / (5.2 * 6), 0.051);
    EXPECT_NE(result.out.find("lower bound: 4 s, of the list's estimates"), std::string::npos) << result.out;
}

// The trace as Python's json module reads it: for each complete event its
// name, process, thread, start, duration, command and exit status; for each
// metadata event its name, process, thread and name given.
const char kTraceReader[] =
    "import json, sys\n"
    "trace = json.load(open(sys.argv[1], encoding='utf-8'))\n"
    "for e in trace['traceEvents']:\n"
    "    a = e['args']\n"
    "    if e['ph'] == 'X':\n"
    "        print('X', e['name'], e['pid'], e['tid'], e['ts'], e['dur'], json.dumps(a['command']),\n"
    "              a['exit_status'], a.get('signal'), a['ended'], a.get('processors'))\n"
    "    else:\n"
    "        print(e['ph'], e['name'], e['pid'], e['tid'], json.dumps(a.get('name')))\n";

TEST_F(RunRenders, TheTraceIsOneCompleteEventARowOnEachOfItsProcessorsThreadsOnItsNodesProcess) {
    if (std::string(PYTHON_PATH).empty()) GTEST_SKIP() << "no JSON parser to read the trace back: " << CSV_READER_ABSENT;
    const struct {
        const char* name;
        std::string joblog;
        std::string events;
    } cases[] = {
        {"a cluster's jobs of one processor", std::string(kClusterHeader) + kClusterRows,
         "M process_name 1 0 \"node1\"\n"
         "M process_sort_index 1 0 null\n"
         "M thread_name 1 0 \"cpu 0\"\n"
         "M thread_name 1 1 \"cpu 1\"\n"
         "M process_name 2 0 \"node2\"\n"
         "M process_sort_index 2 0 null\n"
         "M thread_name 2 0 \"cpu 0\"\n"
         "M thread_name 2 1 \"cpu 1\"\n"
         "M process_name 3 0 \"node3\"\n"
         "M process_sort_index 3 0 null\n"
         "M thread_name 3 0 \"cpu 0\"\n"
         "M thread_name 3 1 \"cpu 1\"\n"
         "X job 1 1 0 10000 4010000 \"sleep 4\" 0 None ended well None\n"
         "X job 2 2 1 12000 4003000 \"sleep 4\" 0 None ended well None\n"
         "X job 3 3 0 30000 3070000 \"echo \\\"<a & b>\\\"\\\\\" 0 None ended well None\n"
         "X job 4 1 1 40000 3010000 \"exit 1\" 1 None failed None\n"
         "X job 5 3 1 41000 2259000 \"sleep 9\" None 15 timed out None\n"
         "X job 6 3 0 3101000 2099000 \"sleep 2\" 0 None ended well None\n"
         "X job 7 1 1 3060000 1010000 \"sleep 1\" 0 None ended well None\n"
         "X job 8 2 0 4030000 1010000 \"sleep 1\" 0 None ended well None\n"},
        {"a batch's job of 3 processors, an event on each one's thread",
         "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,start_epoch_s,try,processors\n"
         "2,1,1,0.000,1.000,0,,b,,1000.000,1,1\n"
         "1,2x3,0,0.000,2.500,,15,wide,timed out after 2 s,1000.000,1,\"0,2,3\"\n",
         "M process_name 1 0 \"scheduler-batch\"\n"
         "M process_sort_index 1 0 null\n"
         "M thread_name 1 0 \"cpu 0\"\n"
         "M thread_name 1 1 \"cpu 1\"\n"
         "M thread_name 1 2 \"cpu 2\"\n"
         "M thread_name 1 3 \"cpu 3\"\n"
         "X job 2 1 1 0 1000000 \"b\" 0 None ended well None\n"
         "X job 1 1 0 0 2500000 \"wide\" None 15 timed out 0,2,3\n"
         "X job 1 1 2 0 2500000 \"wide\" None 15 timed out 0,2,3\n"
         "X job 1 1 3 0 2500000 \"wide\" None 15 timed out 0,2,3\n"},
    };
    fs::path reader = write("read_trace.py", kTraceReader);
    for (const auto& c : cases) {
        fs::path joblog = write("run.csv", c.joblog);
        ProgramRun result = plan({"--joblog", joblog.string(), "--trace", (folder / "trace.json").string()});
        ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
        ProgramRun read = runProgram({PYTHON_PATH, reader.string(), (folder / "trace.json").string()}, {});
        ASSERT_EQ(read.status, 0) << c.name << ": " << read.err;
        EXPECT_EQ(read.out, c.events) << c.name;
        fs::remove(folder / "trace.json");
    }
}

TEST_F(RunRenders, TheChartsRenderInRsvgConvert) {
    std::string renderer = onPath({"rsvg-convert"});
    if (renderer.empty()) GTEST_SKIP() << "rsvg-convert is not installed (Debian: librsvg2-bin)";
    for (const fs::path& chart : drawCharts()) {
        fs::path png = chart.string() + ".png";
        ProgramRun render = runProgram({renderer, "--format=png", "--output", png.string(), chart.string()}, {});
        EXPECT_EQ(render.status, 0) << chart << ": " << render.err;
        EXPECT_EQ(render.err, "") << chart;
        std::string image = readWhole(png);
        EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n") << chart;
    }
}

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t found = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++found;
    return found;
}

TEST_F(RunRenders, TheChartsRenderInHeadlessChromium) {
    std::string browser = onPath({"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"});
    if (browser.empty()) GTEST_SKIP() << "no Chromium is installed here (Debian: chromium) to render the charts in";
    for (const fs::path& chart : drawCharts()) {
        fs::path png = chart.string() + ".chromium.png";
        fs::path profile = folder / "profile";
        ProgramRun render = runProgram({browser, "--headless", "--disable-gpu", "--no-sandbox",
                                        "--user-data-dir=" + profile.string(), "--window-size=960,900",
                                        "--screenshot=" + png.string(), "file://" + chart.string()},
                                       {});
        EXPECT_EQ(render.status, 0) << chart << ": " << render.err;
        EXPECT_EQ(readWhole(png).substr(0, 8), "\x89PNG\r\n\x1a\n") << chart;
        // A document it cannot read still makes a picture: of its error
        // page. The document it read says whether it read it whole.
        ProgramRun read = runProgram({browser, "--headless", "--disable-gpu", "--no-sandbox",
                                      "--user-data-dir=" + profile.string(), "--dump-dom", "file://" + chart.string()},
                                     {});
        EXPECT_EQ(read.status, 0) << chart << ": " << read.err;
        EXPECT_EQ(read.out.rfind("<svg", 0), 0u) << chart << ": " << read.out.substr(0, 400);
        EXPECT_EQ(read.out.find("parsererror"), std::string::npos) << chart << ": " << read.out.substr(0, 400);
        EXPECT_EQ(count(read.out, "class=\"job\""), count(readWhole(chart), "class=\"job\"")) << chart;
    }
}

// A joblog of `rows` jobs of a hundredth of a second or so on 15
// processors, one in a hundred failed.
std::string bigJoblog(int rows) {
    std::string text = kBatchHeader;
    text.reserve(static_cast<std::size_t>(rows) * 48);
    std::vector<double> free(15, 0.0);
    char row[96];
    for (int job = 1; job <= rows; ++job) {
        std::size_t lane = static_cast<std::size_t>(job) % free.size();
        double start = free[lane];
        double end = start + 0.002 + 0.001 * (job % 17);
        free[lane] = end;
        std::snprintf(row, sizeof row, "%d,0,%zu,%.3f,%.3f,%d,,echo %d,\n", job, lane, start, end,
                      job % 100 == 0 ? 1 : 0, job);
        text += row;
    }
    return text;
}

struct Measured {
    int status;
    long peakKilobytes;
};

// Runs `arguments` as a child of its own and reads its peak resident size
// from the kernel's account of that child alone; a child still running
// after a minute is ended by its pid.
Measured runMeasured(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {-1, 0};
    int status = 0;
    rusage usage = {};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t ended = 0;
    while ((ended = wait4(pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        return {-1, 0};
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

TEST_F(RunRenders, AHundredThousandRowsDrawInFlatMemoryWithTheirBandsSaid) {
    if (SCHEDULER_SANITIZED) GTEST_SKIP() << "the sanitizers' own memory would be measured, not the program's";
    Measured small = {};
    Measured big = {};
    for (int rows : {10000, 100000}) {
        fs::path joblog = write("big.csv", bigJoblog(rows));
        Measured measured = runMeasured({PLAN_PATH, "--joblog", joblog.string(), "--svg", (folder / "big.svg").string(),
                                         "--trace", (folder / "big.json").string()});
        ASSERT_EQ(measured.status, 0) << rows << " rows";
        (rows == 10000 ? small : big) = measured;
    }
    // The joblog's text, the rows, the chart and the trace are each held
    // once: well under a kilobyte a row beyond what the program needs for
    // any joblog, and no more than 120 MB in all.
    double perRow = static_cast<double>(big.peakKilobytes - small.peakKilobytes) * 1024.0 / 90000.0;
    EXPECT_LT(perRow, 1024) << small.peakKilobytes << " KB for 10,000 rows, " << big.peakKilobytes
                            << " KB for 100,000";
    EXPECT_LT(big.peakKilobytes, 120 * 1024);
    std::string chart = readWhole(folder / "big.svg");
    EXPECT_LT(chart.size(), 4u << 20) << "the narrow bars are drawn one by one";
    EXPECT_NE(chart.find("busy band: 100000 jobs too short to draw apart, merged in their lanes"), std::string::npos);
    EXPECT_EQ(count(readWhole(folder / "big.json"), "\"ph\":\"X\""), 100000u);
}

}  // namespace
