// The built scheduler-plan run as a real process: its usage text, its table,
// its chart against a golden file, and --run against the real scheduler with
// the probe standing in for the job program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plan/xml_reader.h"
#include "support/child_process.h"

namespace fs = std::filesystem;

namespace {


std::string maskText(unsigned mask) {
    char text[16];
    std::snprintf(text, sizeof text, "%#6.4x", mask);
    return text;
}

std::vector<int> twoProcessors() {
    std::vector<int> usable = usableProcessors();
    if (usable.size() > 2) usable.resize(2);
    return usable;
}

const char* const kExampleTable =
    "policy                  makespan s  mean completion s  mean waiting s  busy %\n"
    "first come first serve          16               9.90            5.20    97.9\n"
    "shortest job first              19               7.90            3.20    82.5\n"
    "longest job first               16              12.50            7.80    97.9\n"
    "finishes first: first come first serve and longest job first, 16 s\n";

class PlanRun : public ::testing::Test {
protected:
    fs::path folder;
    fs::path plan;
    fs::path records;

    void SetUp() override { prepare(""); }

    // A folder with copies of scheduler-plan, the scheduler and the probe as
    // the job program, as they are installed side by side; its name ends in
    // `tail`.
    void prepare(const std::string& tail) {
        static std::atomic<int> counter{0};
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder = fs::temp_directory_path() /
                 ("scheduler-plan-" + std::string(name) + "-" + std::to_string(counter++) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + tail);
        records = folder / "records";
        fs::create_directories(records);
        plan = folder / (std::string("scheduler-plan") + kExecutableSuffix);
        fs::copy_file(PLAN_PATH, plan);
        fs::copy_file(SCHEDULER_PATH, folder / (std::string("scheduler") + kExecutableSuffix));
        fs::copy_file(PROBE_PATH, folder / "busyWork_64.exe");
        setEnvironmentVariable("PROBE_RECORDS", records.string().c_str());
        setEnvironmentVariable("PROBE_MS_PER_SECOND", "1000");
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    ProgramRun run(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
        std::vector<std::string> command = {plan.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        ProgramRun result = runProgram(command, options);
        result.out = withNewlineEnds(result.out);
        result.err = withNewlineEnds(result.err);
        return result;
    }
};

TEST_F(PlanRun, WrongCommandLinesGetTheUsageTextAndStatusTwo) {
    const std::string usage =
        "usage: " + plan.string() + "  [--processors N]  [--svg FILE]  [--run SCHEDULE_TYPE]  SECONDS...\n"
        "Where: SCHEDULE_TYPE = 0 means \"first come first serve\"\n"
        "       SCHEDULE_TYPE = 1 means \"shortest job first\"\n"
        "       SCHEDULE_TYPE = 2 means \"longest job first\"\n"
        "       N = 1 to 16 plans for that many processors instead of this machine's\n"
        "       FILE receives the chart of every policy as SVG\n"
        "       --run also runs the scheduler with SCHEDULE_TYPE and measures it\n";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--processors", "2"},
        {"--bogus", "1", "2"},
        {"1", "--svg"},
        {"--processors", "0", "1"},
        {"--processors", "17", "1"},
        {"--run", "3", "1"},
        {"--run", "-1", "1"},
        {"--run", "0", "--processors", "2", "1"},
        {"-", "--", "1"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        ProgramRun result = run(arguments);
        std::string shown = ::testing::PrintToString(arguments);
        EXPECT_EQ(result.status, 2) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_EQ(result.err, usage) << shown;
    }
}

TEST_F(PlanRun, TablesOfThePolicies) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    const Case cases[] = {
        {{"--processors", "3", "9", "2", "7", "1", "5", "3", "8", "4", "6", "2"}, kExampleTable},
        {{"9", "2", "7", "1", "5", "3", "--processors", "3", "8", "4", "6", "2"}, kExampleTable},
        // Read as the scheduler reads them: 0, -3, 12 and 7.
        {{"--processors", "2", "abc", "-3", "12s", "+7"},
         "policy                  makespan s  mean completion s  mean waiting s  busy %\n"
         "first come first serve          12               4.75            0.00    79.2\n"
         "shortest job first              12               4.75            0.00    79.2\n"
         "longest job first               12               8.25            3.50    79.2\n"
         "finishes first: first come first serve, shortest job first and longest job first, 12 s\n"},
    };
    for (const Case& c : cases) {
        ProgramRun result = run(c.arguments);
        std::string shown = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.status, 0) << shown << result.err;
        EXPECT_EQ(result.out, c.out) << shown;
        EXPECT_EQ(result.err, "") << shown;
    }
}

TEST_F(PlanRun, AChartThatCannotBeWrittenIsOneLineAndStatusOneAfterTheTable) {
    fs::path path = folder / "missing" / "chart.svg";
    ProgramRun result = run({"--processors", "3", "--svg", path.string(), "9", "2", "7", "1", "5", "3", "8", "4",
                             "6", "2"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kExampleTable);
    EXPECT_EQ(result.err.rfind("cannot write the chart to " + path.string() + ": ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

// Made with: scheduler-plan --processors 2 --svg tests/plan/golden/three_jobs_two_processors.svg 3 0 1 2
// Look at it before a change to the chart makes it the new golden file.
TEST_F(PlanRun, TheChartOfASmallCaseIsTheGoldenOne) {
    fs::path path = folder / "chart.svg";
    ProgramRun result = run({"--processors", "2", "--svg", path.string(), "3", "0", "1", "2"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readWhole(path), readWhole(fs::path(GOLDEN_DIR) / "three_jobs_two_processors.svg"));
}

struct ProbeRecord {
    std::string argument;
    unsigned long long mask;
    long long start;
};

std::vector<ProbeRecord> readRecords(const fs::path& folder) {
    std::vector<ProbeRecord> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        ProbeRecord record{};
        in >> record.argument >> std::hex >> record.mask >> std::dec >> record.start;
        if (in) found.push_back(record);
    }
    std::sort(found.begin(), found.end(), [](const ProbeRecord& a, const ProbeRecord& b) { return a.start < b.start; });
    return found;
}

// Longest first, 4 3 2 1 on two processors: 4 and 3 at once; 2 on the second
// at 3, a second before the first falls free; 1 on the first at 4, a second
// before the second does. Each choice is a second clear of the other.
TEST_F(PlanRun, ARealRunStartsEveryJobWhereAndInTheOrderPredicted) {
    std::vector<int> cpus = twoProcessors();
    if (cpus.size() < 2) GTEST_SKIP() << "needs two usable processors";
    const unsigned first = 1u << cpus[0];
    const unsigned second = 1u << cpus[1];
    fs::path path = folder / "run.svg";
    RunOptions options;
    options.processors = cpus;
    ProgramRun result = run({"--run", "2", "--svg", path.string(), "1", "4", "2", "3"}, options);

    EXPECT_EQ(result.status, 0) << result.err;
    const std::string launches = "launched 4 second job on processor with mask " + maskText(first) + "\n" +
                                 "launched 3 second job on processor with mask " + maskText(second) + "\n" +
                                 "launched 2 second job on processor with mask " + maskText(second) + "\n" +
                                 "launched 1 second job on processor with mask " + maskText(first) + "\n";
    const std::string jobList = "\nScheduling job duartion times: 4 3 2 1 \n";
    std::string::size_type list = result.out.find(jobList);
    ASSERT_NE(list, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(list + jobList.size()), launches) << "passed through unchanged";
    EXPECT_EQ(result.out.rfind("policy ", 0), 0u) << "the table comes first: " << result.out;

    EXPECT_NE(result.err.find("launch 3 of 4 at "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(", predicted at 3 s on " + maskText(second) + "\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(" s measured, 5 s predicted\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("every job started on the processor predicted: yes\n"), std::string::npos)
        << result.err;

    std::vector<ProbeRecord> found = readRecords(records);
    ASSERT_EQ(found.size(), 4u);
    const std::vector<std::pair<std::string, unsigned>> planned = {{"4", first}, {"3", second}, {"2", second},
                                                                    {"1", first}};
    // 4 and 3 start together, in either order; 2 and 1 are a second apart.
    std::sort(found.begin(), found.begin() + 2,
              [](const ProbeRecord& a, const ProbeRecord& b) { return a.argument > b.argument; });
    for (std::size_t i = 0; i < planned.size(); ++i) {
        EXPECT_EQ(found[i].argument, planned[i].first) << "job " << i;
        EXPECT_EQ(found[i].mask, planned[i].second) << "job " << planned[i].first;
    }

    std::vector<XmlElement> elements;
    ASSERT_EQ(readXml(readWhole(path), &elements), "");
    int measuredBars = 0;
    int panel = -1;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto id = elements[i].attributes.find("id");
        if (id != elements[i].attributes.end() && id->second == "measured-2") panel = static_cast<int>(i);
        if (panel >= 0 && elements[i].parent == panel && elements[i].name == "rect" &&
            elements[i].attributes.count("class") != 0) {
            ++measuredBars;
        }
    }
    EXPECT_EQ(measuredBars, 4) << "the measured run is drawn";
}

// The table and the scheduler's lines on a standard output that cannot be
// written: the run still runs every job, the first failed write is reported
// once, and the status is 1.
TEST_F(PlanRun, OutputThatCannotBeWrittenIsReportedOnceAndFailsTheRun) {
    const struct {
        const char* name;
        OutputFault fault;
    } faults[] = {
        {"a file open for reading only", OutputFault::readOnly},
        {"a pipe whose reader is gone", OutputFault::readerGone},
        {"a full device", OutputFault::deviceFull},
        {"a full non-blocking pipe", OutputFault::pipeFull},
    };
    const std::vector<std::vector<std::string>> commands = {{"--processors", "2", "1", "2"}, {"--run", "0", "1", "0"}};
    for (const auto& f : faults) {
        if (!canMakeOutputFault(f.fault)) {
            std::printf("not tried here, where the system has no such output: %s\n", f.name);
            continue;
        }
        for (const std::vector<std::string>& arguments : commands) {
            SCOPED_TRACE(std::string(f.name) + ": " + ::testing::PrintToString(arguments));
            for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
            RunOptions options;
            options.outputFault = f.fault;
            ProgramRun result = run(arguments, options);
            EXPECT_EQ(result.status, 1) << result.err;
            std::string report = writeReportIn(result.err);
            EXPECT_NE(report, "") << result.err;
            EXPECT_EQ(result.err.find(" error 0: "), std::string::npos) << result.err;
            std::string::size_type first = result.err.find(report);
            EXPECT_EQ(result.err.find(report, first + 1), std::string::npos) << "reported once: " << result.err;
            if (arguments[0] == "--run") {
                EXPECT_EQ(readRecords(records).size(), 2u) << "every job still runs";
                EXPECT_NE(result.err.find("every job started on the processor predicted: yes\n"), std::string::npos)
                    << result.err;
            } else {
                EXPECT_EQ(result.err, report);
            }
        }
    }
}

// Whether the run started every job as planned is a measurement: with the
// job program there it says yes; with none to be found, no job starts, the
// line says no and why, and the status is the scheduler's, 1.
TEST_F(PlanRun, TheRunSaysWhetherEveryJobStartedAsPlanned) {
    const struct {
        const char* name;
        bool jobProgramThere;
        int status;
        std::string verdict;
    } cases[] = {
        {"the job program there", true, 0, "every job started on the processor predicted: yes\n"},
        {"no job program to be found", false, 1,
         "every job started on the processor predicted: no, 0 launch lines for 2 jobs\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.jobProgramThere) fs::remove(folder / "busyWork_64.exe");
        RunOptions options;
        options.emptySearchPath = true;
        ProgramRun result = run({"--run", "1", "1", "0"}, options);
        EXPECT_EQ(result.status, c.status) << result.err;
        const std::string verdictHead = "every job started on the processor predicted: ";
        std::string::size_type verdict = result.err.find(verdictHead);
        ASSERT_NE(verdict, std::string::npos) << result.err;
        EXPECT_EQ(result.err.substr(verdict), c.verdict);
        std::string::size_type reports = 0;
        for (std::string::size_type at = result.err.find("\nCreateProcess failed on error 2: ");
             at != std::string::npos; at = result.err.find("\nCreateProcess failed on error 2: ", at + 1)) {
            ++reports;
        }
        EXPECT_EQ(reports, c.jobProgramThere ? 0u : 2u) << result.err;
    }
}

class PlanRunFromAFolderWithABlank : public PlanRun {
protected:
    void SetUp() override { prepare(" with blank"); }
};

// The scheduler's path holds a blank: the scheduler still gets its whole
// command line, schedule type first, and runs the list as planned.
TEST_F(PlanRunFromAFolderWithABlank, TheSchedulerGetsItsWholeCommandLine) {
    ASSERT_NE(folder.string().find(' '), std::string::npos);
    ProgramRun result = run({"--run", "1", "2", "0", "1"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\nScheduling job duartion times: 0 1 2 \n"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("every job started on the processor predicted: yes\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(readRecords(records).size(), 3u);
}

TEST_F(PlanRun, WithoutASchedulerBesideItTheRunIsReportedAfterTheTable) {
    fs::remove(folder / (std::string("scheduler") + kExecutableSuffix));
    ProgramRun result = run({"--run", "0", "1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.rfind("policy ", 0), 0u) << result.out;
    EXPECT_EQ(result.err, std::string("\nCreateProcess failed on error 2: ") + kFileNotFoundText + "\n");
}

}  // namespace
