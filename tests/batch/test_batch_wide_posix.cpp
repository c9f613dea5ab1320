// scheduler-batch with jobs of more than one processor, run as a real
// program on Linux: each job pinned to a set of its own that no other
// running job shares, the set chosen by a topology the test lays out, jobs
// too large refused before any starts, and short jobs started early only
// where they cannot delay the next in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "batch/joblog_reader.h"
#include "core/processor_topology.h"
#include "support/child_process.h"

namespace fs = std::filesystem;

namespace {

const char* const kBatch = BATCH_PATH;

fs::path testFolder() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path folder = fs::temp_directory_path() /
                      ("batch-wide-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::map<int, JoblogRecord> joblogOf(const fs::path& path) {
    std::vector<JoblogRecord> rows;
    std::string wrong = readJoblogText(readWhole(path), "\n", &rows);
    EXPECT_EQ(wrong, "") << path;
    return rowsByJob(rows);
}

std::vector<int> listed(const std::string& text) {
    std::vector<int> processors;
    EXPECT_TRUE(readProcessorList(text, &processors)) << "\"" << text << "\"";
    return processors;
}

double startOf(const JoblogRecord& row) { return std::stod(row.at("start_s")); }
double endOf(const JoblogRecord& row) { return std::stod(row.at("end_s")); }

// What a job prints of itself: its number, the first processor and the set
// it was given, and the set it may run on.
const char kReportSet[] =
    "echo \"$SCHEDULER_JOB $SCHEDULER_PROCESSOR $SCHEDULER_PROCESSORS "
    "$(grep Cpus_allowed_list /proc/$$/status | cut -f2)\"";

TEST(BatchWide, EachJobRunsOnASetOfItsOwnThatNoRunningJobShares) {
    std::vector<int> processors = usableProcessors();
    int count = static_cast<int>(processors.size());
    if (count < 2) GTEST_SKIP() << "needs 2 processors, has " << count;
    // Widths 1 to 4 as far as the set goes, more jobs than fit at once, each
    // running long enough that the others start while it runs.
    fs::path folder = testFolder();
    std::vector<int> widths;
    std::string list;
    for (int i = 0; i < 3 * count; ++i) {
        int width = 1 + (i * 3) % std::min(4, count);
        widths.push_back(width);
        list += "1x" + std::to_string(width) + " sleep 0.2; " + kReportSet + "\n";
    }
    writeFile(folder / "jobs", list);
    for (const char* backfill : {"", "--no-backfill"}) {
        SCOPED_TRACE(*backfill == '\0' ? "with backfilling" : backfill);
        RunOptions options;
        options.processors = processors;
        fs::path joblog = folder / "log";
        std::vector<std::string> arguments = {kBatch, "--joblog", joblog.string(), "0", (folder / "jobs").string()};
        if (*backfill != '\0') arguments.insert(arguments.begin() + 1, backfill);
        ProgramRun run = runProgram(arguments, options);
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<int, JoblogRecord> rows = joblogOf(joblog);
        ASSERT_EQ(rows.size(), widths.size());

        std::istringstream reports(run.out);
        int job = 0, first = 0;
        std::string set, allowed;
        int seen = 0;
        while (reports >> job >> first >> set >> allowed) {
            ++seen;
            SCOPED_TRACE("job " + std::to_string(job));
            std::vector<int> given = listed(set);
            EXPECT_EQ(static_cast<int>(given.size()), widths[static_cast<std::size_t>(job - 1)]);
            EXPECT_EQ(first, given.front());
            EXPECT_EQ(listed(allowed), given) << "not pinned to its set";
            for (int p : given) EXPECT_NE(std::find(processors.begin(), processors.end(), p), processors.end());
            EXPECT_EQ(rows[job].at("processors"), set);
            EXPECT_EQ(rows[job].at("processor"), std::to_string(first));
        }
        EXPECT_EQ(seen, static_cast<int>(widths.size())) << run.out;

        // No processor is in two sets whose jobs ran at the same time.
        for (const auto& [a, rowA] : rows) {
            std::vector<int> setA = listed(rowA.at("processors"));
            for (const auto& [b, rowB] : rows) {
                if (b <= a || endOf(rowA) <= startOf(rowB) || endOf(rowB) <= startOf(rowA)) continue;
                for (int p : listed(rowB.at("processors"))) {
                    EXPECT_EQ(std::count(setA.begin(), setA.end(), p), 0)
                        << "jobs " << a << " and " << b << " at once on processor " << p;
                }
            }
        }
    }
}

TEST(BatchWide, ASetAsTasksetWritesIt) {
    if (std::system("taskset -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs taskset";
    std::vector<int> processors = usableProcessors();
    if (processors.size() < 3) GTEST_SKIP() << "needs 3 processors, has " << processors.size();
    fs::path folder = testFolder();
    writeFile(folder / "jobs", "1x3 echo \"$SCHEDULER_PROCESSORS $(taskset -cp $$ | sed 's/.*: //')\"\n"
                               "1x2 echo \"$SCHEDULER_PROCESSORS $(taskset -cp $$ | sed 's/.*: //')\"\n");
    RunOptions options;
    options.processors = processors;
    ProgramRun run = runProgram({kBatch, "0", (folder / "jobs").string()}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream reports(run.out);
    std::string given, shown;
    int seen = 0;
    while (reports >> given >> shown) {
        ++seen;
        EXPECT_EQ(given, shown);
    }
    EXPECT_EQ(seen, 2) << run.out;
}

TEST(BatchWide, AJobLargerThanTheSetIsRefusedBeforeAnyJobStarts) {
    std::vector<int> processors = usableProcessors();
    int count = static_cast<int>(processors.size());
    std::string more = std::to_string(count + 1);
    fs::path folder = testFolder();
    fs::path marker = folder / "started";
    fs::path jobs = folder / "jobs";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string second;  // the list's second line, after a job that would leave the marker
        std::string message;  // after the job file's name
    };
    const Case cases[] = {
        {"a line's processors", {}, "1x" + more + " true",
         ":2: job 2 asks for " + more + " processors, but the batch's set has " + std::to_string(count) + "\n"},
        {"--cpus", {"--cpus", more}, "1 true",
         ":1: job 1 asks for " + more + " processors, but the batch's set has " + std::to_string(count) + "\n"},
        {"no processor", {}, "1x0 true", ":2: the processors \"0\" are not a whole number from 1 to 4096\n"},
        {"no number", {}, "-x true", ":2: the processors \"\" are not a whole number from 1 to 4096\n"},
        {"not a number", {}, "1x2x2 true", ":2: the processors \"2x2\" are not a whole number from 1 to 4096\n"},
        {"too many", {}, "1x5000 true", ":2: the processors \"5000\" are not a whole number from 1 to 4096\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(jobs, "0 touch " + marker.string() + "\n" + c.second + "\n");
        std::vector<std::string> arguments = {kBatch};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back("0");
        arguments.push_back(jobs.string());
        RunOptions options;
        options.processors = processors;
        ProgramRun run = runProgram(arguments, options);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "scheduler-batch: " + jobs.string() + c.message);
        EXPECT_FALSE(fs::exists(marker));
    }
    ProgramRun run = runProgram({kBatch, "--cpus", "0", "0", jobs.string()}, RunOptions{});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("scheduler-batch: --cpus needs a number from 1 to 4096, not \"0\"\n", 0), 0u) << run.err;
}

// On two processors, in list order: a job of one for 3 s, then a job of two,
// which must wait for it; after them short and long jobs of one, and one
// without an estimate. A later job may start before the job of two only if
// by its estimate it ends before the 3 s the first job's estimate frees its
// processor at: the job estimated at 1 s, and neither the one estimated at
// 9 s nor the one without an estimate.
TEST(BatchWide, BackfillStartsAShortJobEarlyOnlyWhereItCannotDelayTheNext) {
    std::vector<int> processors = usableProcessors();
    if (processors.size() < 2) GTEST_SKIP() << "needs 2 processors, has " << processors.size();
    processors.resize(2);
    fs::path folder = testFolder();
    writeFile(folder / "jobs", "3 sleep 3\n1x2 true\n1 sleep 0.5\n9 true\n- true\n");
    struct Case {
        const char* option;
        std::vector<int> beforeTheJobOfTwo;  // the jobs started before it
    };
    const Case cases[] = {{"", {3}}, {"--no-backfill", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.option == '\0' ? "with backfilling" : c.option);
        fs::path joblog = folder / "log";
        std::vector<std::string> arguments = {kBatch, "--joblog", joblog.string(), "0", (folder / "jobs").string()};
        if (*c.option != '\0') arguments.insert(arguments.begin() + 1, c.option);
        RunOptions options;
        options.processors = processors;
        ProgramRun run = runProgram(arguments, options);
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<int, JoblogRecord> rows = joblogOf(joblog);
        ASSERT_EQ(rows.size(), 5u);
        // The job of two starts once the first has ended, 3 s in.
        EXPECT_GE(startOf(rows[2]), endOf(rows[1]));
        std::vector<int> before;
        for (int job = 3; job <= 5; ++job) {
            if (startOf(rows[job]) < startOf(rows[2])) before.push_back(job);
        }
        EXPECT_EQ(before, c.beforeTheJobOfTwo);
    }
}

// A machine of cores of two threads, laid out over the processors this test
// may use, taken two at a time: a job of two gets a whole core, which by
// number alone it would not.
TEST(BatchWide, TheSetsFollowTheTopologyOrTheNumbersWhereItCannotBeRead) {
    std::vector<int> processors = usableProcessors();
    if (processors.size() < 4) GTEST_SKIP() << "needs 4 processors, has " << processors.size();
    processors.resize(4);
    fs::path folder = testFolder();
    fs::path cpu = folder / "topology" / "cpu";
    for (std::size_t i = 0; i < 4; ++i) {
        std::string core = std::to_string(processors[i & ~std::size_t{1}]) + "," +
                           std::to_string(processors[i | 1]);
        fs::path topology = cpu / ("cpu" + std::to_string(processors[i])) / "topology";
        writeFile(topology / "thread_siblings_list", core + "\n");
        writeFile(topology / "physical_package_id", "0\n");
    }
    writeFile(folder / "jobs", "2 sleep 2\n1x2 echo $SCHEDULER_PROCESSORS\n");
    std::string byCore = std::to_string(processors[2]) + "," + std::to_string(processors[3]);
    std::string byNumber = std::to_string(processors[1]) + "," + std::to_string(processors[2]);
    struct Case {
        std::string folder;
        std::string set;
        bool said;  // --verbose says the choice is by number
    };
    const Case cases[] = {{cpu.string(), byCore, false}, {(folder / "nowhere").string(), byNumber, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        setEnvironmentVariable("SCHEDULER_TOPOLOGY", c.folder.c_str());
        RunOptions options;
        options.processors = processors;
        ProgramRun run = runProgram({kBatch, "--verbose", "0", (folder / "jobs").string()}, options);
        unsetenv("SCHEDULER_TOPOLOGY");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.set + "\n");
        std::string said = "scheduler-batch: the processors are chosen by number: " + c.folder + "/cpu" +
                           std::to_string(processors[0]) + "/topology could not be read\n";
        EXPECT_EQ(run.err.find(said) != std::string::npos, c.said) << run.err;
    }
}

}  // namespace

namespace {

// A joblog written before the processors column: a resume appends rows of
// its columns, and a new joblog has the column.
TEST(BatchWide, AResumedJoblogKeepsTheColumnsOfItsHeader) {
    fs::path folder = testFolder();
    writeFile(folder / "jobs", "1 true\n1 true\n");
    const std::string old = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n";
    writeFile(folder / "old.csv", old + "1,1,0,0.000,0.001,0,,true,\n2,1,0,0.001,0.002,1,,true,\n");
    ProgramRun run = runProgram({kBatch, "--resume", (folder / "old.csv").string(), "0", (folder / "jobs").string()},
                                RunOptions{});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string text = readWhole(folder / "old.csv");
    std::vector<JoblogRecord> rows;
    EXPECT_EQ(readJoblogText(text, "\n", &rows), "") << text;
    ASSERT_EQ(rows.size(), 3u) << text;
    EXPECT_EQ(rows[2].count("processors"), 0u);

    run = runProgram({kBatch, "--resume", (folder / "new.csv").string(), "0", (folder / "jobs").string()},
                     RunOptions{});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<int, JoblogRecord> fresh = joblogOf(folder / "new.csv");
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[1].at("processors"), fresh[1].at("processor"));
}

}  // namespace

namespace {

// A node's share of scheduler-cluster keeps the dispatch of one processor a
// job: a job of two in it ends the share, as a failure of the run, before it
// starts, and the job before it has run.
TEST(BatchWide, ANodesShareTakesJobsOfOneProcessorOnly) {
    fs::path folder = testFolder();
    writeFile(folder / "share", "3 0 echo three\n4 0x2 echo four\n");
    ProgramRun run = runProgram({"/bin/sh", "-c", "SCHEDULER_CLUSTER_RECORDS=$1 exec \"$0\" 0 - < \"$2\"", kBatch,
                                 "00112233445566778899aabbccddeeff", (folder / "share").string()},
                                RunOptions{});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "three\n");
    EXPECT_NE(run.err.find("scheduler-batch: a job of the share asks for 2 processors, but the batch runs jobs of one "
                           "processor only\n"),
              std::string::npos)
        << run.err;
}

}  // namespace
