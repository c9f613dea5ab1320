// End-to-end runs of the built scheduler as a real process, with the probe job
// program standing in for the job program in the scheduler's own directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/probe_record.h"
#include "support/program_folder.h"

namespace fs = std::filesystem;

namespace {

std::string maskText(unsigned mask) {
    char text[16];
    // At least four hex digits follow the 0x, so mask 1 prints as 0x0001 and mask 0x3ffff as
    // 0x3ffff. A zero mask gets no prefix, by the rule of the # flag, and is padded to six
    // characters with blanks.
    std::snprintf(text, sizeof text, "%#6.4x", mask);
    return text;
}

std::string launchLine(int seconds, unsigned mask) {
    return "launched " + std::to_string(seconds) + " second job on processor with mask " +
           maskText(mask) + "\n";
}


// The banner for `processors`, with the process id the run printed.
std::string bannerFor(const std::vector<int>& processors, const std::string& out) {
    // Mask and count come from `processors`, not from the output: processors 0 and 1 give 1 | 2 =
    // 3, printed as 0x0003. The shift needs processor numbers below 32.
    unsigned mask = 0;
    for (int cpu : processors) mask |= 1u << cpu;
    // Stays -1 when the banner can't be parsed, so the expected text then differs from the output
    // and the comparison fails.
    int processId = -1;
    std::sscanf(out.c_str(), "processAffinityMask=%*x, processorCount=%*d, processId=%d", &processId);
    return "processAffinityMask=" + maskText(mask) +
           ", processorCount=" + std::to_string(processors.size()) +
           ", processId=" + std::to_string(processId) + "\n";
}

const char* const kUsageTail =
    "  SCHEDULE_TYPE  SECONDS...\n"
    "Where: SCHEDULE_TYPE = 0 means \"first come first serve\"\n"
    "       SCHEDULE_TYPE = 1 means \"shortest job first\"\n"
    "       SCHEDULE_TYPE = 2 means \"longest job first\"\n";

// Prepares the program folder before each test and removes it afterwards. Derived fixtures
// override SetUp to call prepare() with other arguments; the base SetUp then doesn't run, so each
// override must make that call itself.
class SchedulerRun : public ::testing::Test {
protected:
    fs::path folder;
    fs::path scheduler;
    fs::path records;

    void SetUp() override { prepare(true, ""); }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A folder holding a copy of the scheduler and, when asked, the probe
    // under the job program's name; its name ends in `tail`.
    void prepare(bool withJobProgram, const std::string& tail) {
        std::vector<ProgramCopy> programs = {{SCHEDULER_PATH, schedulerName()}};
        if (withJobProgram) programs.push_back({PROBE_PATH, kJobProgramName});
        ProgramFolder made = makeProgramFolder(programs, tail);
        folder = made.path;
        records = made.records;
        scheduler = folder / schedulerName();
        setEnvironmentVariable("PROBE_RECORDS", records.string().c_str());
        // A job second lasts a tenth of a real second unless a test sets another scale after SetUp
        // and before run(): 1 where timing doesn't matter, 1000 where the order of ends must be
        // clear.
        setEnvironmentVariable("PROBE_MS_PER_SECOND", "100");
    }

    ProgramRun run(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
        return runAsText(scheduler.string(), arguments, options);
    }

    // Reads what has gathered in the folder so far, so a test with several runs must empty the
    // folder in between if it wants the records of the last run alone.
    std::vector<ProbeRecord> readRecords() { return readProbeRecords(records); }

    // At most one job ran on each processor at a time, each on one processor.
    void expectOneJobPerProcessor(const std::vector<ProbeRecord>& found) {
        // Holds the end of the latest job seen on each mask. One pass is enough only when the
        // records come in order of start, since each is compared just with the one before it on
        // the same processor.
        std::map<unsigned long long, long long> busyUntil;
        for (const ProbeRecord& record : found) {
            // Clearing the lowest set bit leaves 0 when a single bit was set: 4 & 3 is 0, while 6
            // & 5 is 4 and fails.
            EXPECT_EQ(record.mask & (record.mask - 1), 0u) << "job " << record.argument << " may use more than one processor";
            auto previous = busyUntil.find(record.mask);
            if (previous != busyUntil.end()) {
                EXPECT_GE(record.start, previous->second) << "job " << record.argument << " overlapped another on its processor";
            }
            busyUntil[record.mask] = record.end;
        }
    }
};

// Cut to two so that the expected placement is the same on machines with many processors. The
// result can be shorter, so tests that use the second one check the size and skip first.
std::vector<int> twoProcessors() {
    std::vector<int> usable = usableProcessors();
    if (usable.size() > 2) usable.resize(2);
    return usable;
}

TEST_F(SchedulerRun, WrongCommandLinesGetTheUsageTextAndStatusTwo) {
    // No arguments at all, a type without durations, and types outside 0 to 2. The last one,
    // 4294967297, is 2^32 + 1: wrapped to 32 bits it would become 1 and pass for a valid type.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"1"}, {"3", "10"}, {"-1", "10"}, {"7", "10"}, {"4294967297", "1"}};
    for (const std::vector<std::string>& arguments : cases) {
        ProgramRun result = run(arguments);
        std::string shown = ::testing::PrintToString(arguments);
        EXPECT_EQ(result.status, 2) << shown;
        EXPECT_EQ(result.out, "") << shown;
        EXPECT_EQ(result.err, "usage: " + scheduler.string() + kUsageTail) << shown;
    }
    EXPECT_TRUE(readRecords().empty()) << "no job may run after the usage text";
}

TEST_F(SchedulerRun, JobListLineShowsTheDispatchOrder) {
    struct Case {
        std::vector<std::string> arguments;
        std::string jobList;
    };
    // Text is read as far as it is a number: 2s gives 2, while abc, a blank or a lone sign gives
    // 0, so the type x counts as 0 and keeps the given order. A value below the 32-bit range stops
    // at -2147483648 instead of wrapping. Each number is followed by a blank, hence the one at the
    // end of each list.
    const std::vector<Case> cases = {
        {{"x", "4", "2", "9"}, "4 2 9 "},
        {{"1", "4", "2", "9"}, "2 4 9 "},
        {{"2", "4", "2", "9"}, "9 4 2 "},
        {{"0", "abc", "-3", "2s"}, "0 -3 2 "},
        {{"0", "5"}, "5 "},
        {{"0", "", " ", "+", "\x01\x7f", "-99999999999999999999"}, "0 0 0 0 -2147483648 "},
    };
    setEnvironmentVariable("PROBE_MS_PER_SECOND", "1");
    for (const Case& c : cases) {
        ProgramRun result = run(c.arguments);
        std::string shown = ::testing::PrintToString(c.arguments);
        // The banner holds a process id that changes between runs, so the comparison starts after
        // its line break. Without one, npos + 1 would wrap to 0 and compare the wrong text, so the
        // check below ends the test.
        std::string::size_type bannerEnd = result.out.find('\n');
        ASSERT_NE(bannerEnd, std::string::npos) << shown;
        std::string expected = "\nScheduling job duartion times: " + c.jobList + "\n";
        EXPECT_EQ(result.out.compare(bannerEnd + 1, expected.size(), expected), 0) << shown << result.out;
        EXPECT_EQ(result.status, 0) << shown << result.err;
    }
}

TEST_F(SchedulerRun, DurationsReachTheJobProgramAsRead) {
    setEnvironmentVariable("PROBE_MS_PER_SECOND", "1");
    ProgramRun result = run({"0", "abc", "-3", "12s", "+7"});
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> arguments;
    for (const ProbeRecord& record : readRecords()) arguments.push_back(record.argument);
    // Jobs that run side by side may record in any order, so the texts are sorted, as strings: the
    // minus sign comes before the digits, and 12 before 7.
    std::sort(arguments.begin(), arguments.end());
    EXPECT_EQ(arguments, (std::vector<std::string>{"-3", "0", "12", "7"}));
}

TEST_F(SchedulerRun, ShortestFirstOnTwoProcessorsRefillsTheOneThatFellFreeFirst) {
    std::vector<int> cpus = twoProcessors();
    if (cpus.size() < 2) GTEST_SKIP() << "needs two usable processors";
    const unsigned first = 1u << cpus[0];
    const unsigned second = 1u << cpus[1];

    // At the job program's own scale, what decides the order is whole
    // seconds apart: 3 ends two seconds before 5, so 8 takes the processor
    // of 3 and starts two seconds before 5 ends.
    setEnvironmentVariable("PROBE_MS_PER_SECOND", "1000");
    // Type 1 orders the list as 3 5 8. Job 3 holds the first processor from 0 to 3 and job 5 the
    // second from 0 to 5, so job 8 starts at about 3 on the first.
    ProgramRun result = run({"1", "5", "3", "8"}, {cpus});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, bannerFor(cpus, result.out) + "\nScheduling job duartion times: 3 5 8 \n" +
                              launchLine(3, first) + launchLine(5, second) + launchLine(8, first));

    std::vector<ProbeRecord> found = readRecords();
    ASSERT_EQ(found.size(), 3u);
    std::map<std::string, ProbeRecord> job;
    for (const ProbeRecord& record : found) job[record.argument] = record;
    // Three distinct keys mean that the lookups below find real records; operator[] would silently
    // add an empty one for a missing job.
    ASSERT_EQ(job.size(), 3u);
    EXPECT_EQ(job["3"].mask, first);
    EXPECT_EQ(job["5"].mask, second);
    EXPECT_EQ(job["8"].mask, first) << "8 must take the processor of 3, which fell free first";
    EXPECT_GE(job["8"].start, job["3"].end);
    EXPECT_LT(job["8"].start, job["5"].end) << "8 must not wait for 5 to end";
    expectOneJobPerProcessor(found);
}

TEST_F(SchedulerRun, MoreJobsThanProcessorsKeepOneJobPerProcessor) {
    std::vector<int> cpus = twoProcessors();
    if (cpus.size() < 2) GTEST_SKIP() << "needs two usable processors";
    ProgramRun result = run({"1", "9", "1", "1", "1"}, {cpus});
    EXPECT_EQ(result.status, 0) << result.err;

    // The first two go to the two processors in slot order; the last two
    // each to whichever processor fell free first, so either mask will do.
    const std::string head = bannerFor(cpus, result.out) + "\nScheduling job duartion times: 1 1 1 9 \n" +
                             launchLine(1, 1u << cpus[0]) + launchLine(1, 1u << cpus[1]);
    // Stops the test on a mismatch, because cutting off head.size() characters makes sense only
    // when the output begins with them.
    ASSERT_EQ(result.out.compare(0, head.size(), head), 0) << result.out;
    const std::string rest = result.out.substr(head.size());
    const std::vector<std::string> lastTwo[] = {
        {launchLine(1, 1u << cpus[0]), launchLine(9, 1u << cpus[1])},
        {launchLine(1, 1u << cpus[1]), launchLine(9, 1u << cpus[0])},
        {launchLine(1, 1u << cpus[0]), launchLine(9, 1u << cpus[0])},
        {launchLine(1, 1u << cpus[1]), launchLine(9, 1u << cpus[1])},
    };
    bool known = false;
    // The whole rest has to match one outcome, so a missing, extra or swapped line fails too.
    for (const std::vector<std::string>& lines : lastTwo) known = known || rest == lines[0] + lines[1];
    EXPECT_TRUE(known) << rest;

    std::vector<ProbeRecord> found = readRecords();
    ASSERT_EQ(found.size(), 4u);
    for (const ProbeRecord& record : found) {
        EXPECT_TRUE(record.mask == (1u << cpus[0]) || record.mask == (1u << cpus[1]));
    }
    expectOneJobPerProcessor(found);
}

TEST_F(SchedulerRun, FewerJobsThanProcessorsUseTheLowestOnly) {
    std::vector<int> cpus = twoProcessors();
    if (cpus.size() < 2) GTEST_SKIP() << "needs two usable processors";
    ProgramRun result = run({"0", "2"}, {cpus});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, bannerFor(cpus, result.out) + "\nScheduling job duartion times: 2 \n" +
                              launchLine(2, 1u << cpus[0]));
}

// Standard output that cannot be written: the jobs still run, since they are
// the work; the first failed write is reported once, in one line with the
// system's text, and the run fails.
TEST_F(SchedulerRun, OutputThatCannotBeWrittenIsReportedOnceAndFailsTheRun) {
    for (const NamedOutputFault& c : kOutputFaults) {
        SCOPED_TRACE(c.name);
        if (!canMakeOutputFault(c.fault)) {
            std::printf("not tried here, where the system has no such output: %s\n", c.name);
            continue;
        }
        // The loop shares one folder between the faults, so without this the count of 3 below
        // would also take in the jobs of the run before.
        for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
        RunOptions options;
        options.outputFault = c.fault;
        ProgramRun result = run({"0", "1", "0", "2"}, options);
        EXPECT_EQ(result.status, 1) << result.err;
        std::string report = writeReportIn(result.err);
        EXPECT_NE(report, "") << result.err;
        // Equality with the single report found in it shows that nothing else, such as a second
        // report for a later write, reached standard error.
        EXPECT_EQ(result.err, report);
        EXPECT_EQ(result.err.find(" error 0: "), std::string::npos) << result.err;
        EXPECT_EQ(readRecords().size(), 3u) << "every job still runs";
    }
}

class SchedulerRunFromAFolderWithABlank : public SchedulerRun {
protected:
    void SetUp() override { prepare(true, " with blank"); }
};

// Installed where a folder's name holds a blank (C:\Program Files), the
// scheduler finds its job program beside it and runs every job.
TEST_F(SchedulerRunFromAFolderWithABlank, EveryJobRuns) {
    // Guards the premise: without a blank in the path the test could pass and prove nothing.
    ASSERT_NE(folder.string().find(' '), std::string::npos);
    RunOptions options;
    // With nothing to find through the search path, a job program installed elsewhere can't hide a
    // failure to look in the scheduler's own folder.
    options.emptySearchPath = true;
    ProgramRun result = run({"1", "2", "0", "1"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\nScheduling job duartion times: 0 1 2 \n"), std::string::npos) << result.out;
    std::vector<ProbeRecord> found = readRecords();
    ASSERT_EQ(found.size(), 3u);
    std::vector<std::string> arguments;
    for (const ProbeRecord& record : found) arguments.push_back(record.argument);
    std::sort(arguments.begin(), arguments.end());
    EXPECT_EQ(arguments, (std::vector<std::string>{"0", "1", "2"}));
}

class MissingJobProgram : public SchedulerRun {
protected:
    void SetUp() override { prepare(false, ""); }
};

TEST_F(MissingJobProgram, EveryJobIsReportedAndTheRunFails) {
    std::vector<int> cpus = twoProcessors();
    RunOptions options;
    options.processors = cpus;
    options.emptySearchPath = true;
    ProgramRun result = run({"0", "1", "2", "3"}, options);

    std::string report = std::string("\nCreateProcess failed on error 2: ") + kFileNotFoundText + "\n";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, bannerFor(cpus, result.out) + "\nScheduling job duartion times: 1 2 3 \n");
    EXPECT_EQ(result.err, report + report + report);
}

TEST_F(MissingJobProgram, ReportsFollowTheLinesBeforeThemInOneStream) {
    std::vector<int> cpus = twoProcessors();
    RunOptions options;
    options.processors = cpus;
    options.emptySearchPath = true;
    // With both streams in one place their order can be checked: if standard output were still
    // buffered when a report is written to standard error, the report would come before the banner
    // and the list.
    options.mergeStreams = true;
    ProgramRun result = run({"2", "7", "4"}, options);

    std::string report = std::string("\nCreateProcess failed on error 2: ") + kFileNotFoundText + "\n";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, bannerFor(cpus, result.out) + "\nScheduling job duartion times: 7 4 \n" +
                              report + report);
}

}  // namespace
