// scheduler-batch run as a real program on Windows (under wine in a cross
// build): commands through cmd.exe /d /c and without the shell, the probe
// job program reporting the mask it runs with, failures of each kind
// Windows has, malformed lists, the results files, and a joblog whose
// lines end as text does here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "batch/joblog_reader.h"
#include "support/child_process.h"
#include "support/probe_record.h"

namespace fs = std::filesystem;

namespace {

// Each test writes a job list into a folder of its own, runs the scheduler on it as a child
// process, and compares the exit status, the output and the files left behind with what the list
// should give. Joblog rows are looked up by job number, which in these lists follows the order of
// the lines, starting at 1. The probe takes its settings from environment variables, so a test
// sets them in its own process before it starts the scheduler.
const char* const kBatch = BATCH_PATH;
const char* const kProbe = PROBE_PATH;

// Call it once, from inside a running test: the name comes from the current test, and a second
// call would wipe what the first one's caller had written. Leftovers of an earlier run are removed
// here, at the start; nothing removes the folder afterwards.
fs::path testFolder() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path folder = fs::temp_directory_path() / (std::string("batch-") + info->test_suite_name() + "-" + info->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Binary mode keeps line ends as the test spells them; text mode on Windows would turn "\r\n" into
// "\r\r\n". The temporary stream closes at the end of the statement, so the file is complete
// before a program reads it.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A joblog that does not parse fails the test without stopping it, so callers check the number of
// rows before they look into them.
std::map<int, JoblogRecord> joblogOf(const fs::path& path) {
    std::vector<JoblogRecord> rows;
    std::string wrong = readJoblogText(readWhole(path), kLineEnd, &rows);
    EXPECT_EQ(wrong, "") << path;
    return rowsByJob(rows);
}

TEST(BatchRunsWindows, ProbesRunPinnedToTheProcessorTheyAreGiven) {
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    fs::path folder = testFolder();
    fs::path records = folder / "records";
    fs::create_directories(records);
    setEnvironmentVariable("PROBE_RECORDS", records.string().c_str());
    setEnvironmentVariable("PROBE_MS_PER_SECOND", "1");
    // Job j runs the probe for j milliseconds, and so records j.
    int count = 2 * static_cast<int>(processors.size()) + 1;
    std::string list;
    // Estimates fall as job numbers rise: with 4 processors there are 9 jobs, estimated 8 down to
    // 0. Shortest first therefore has to reverse the list, while the probe's argument still tells
    // which job it was.
    for (int j = 1; j <= count; ++j) list += std::to_string(count - j) + " \"" + kProbe + "\" " + std::to_string(j) + "\n";
    writeFile(folder / "jobs", list);
    for (int type = 0; type <= 2; ++type) {
        SCOPED_TRACE("policy " + std::to_string(type));
        // Records of the policy before would otherwise be counted among this one's.
        for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
        RunOptions options;
        options.processors = processors;
        ProgramRun run = runProgram({kBatch, "--no-shell", "--joblog", (folder / "log").string(), std::to_string(type),
                                     (folder / "jobs").string()},
                                    options);
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<int, JoblogRecord> rows = joblogOf(folder / "log");
        ASSERT_EQ(static_cast<int>(rows.size()), count);
        std::vector<ProbeRecord> seen = readProbeRecords(records);
        ASSERT_EQ(static_cast<int>(seen.size()), count);
        for (const ProbeRecord& record : seen) {
            int job = std::stoi(record.argument);
            int processor = std::stoi(rows[job].at("processor"));
            // Equality asks for exactly one bit: processor 5 must give 0x20, and a wider mask that
            // includes it fails. The 64-bit one keeps the shift valid for processors above 31.
            EXPECT_EQ(record.mask, 1ull << processor) << "job " << job;
            EXPECT_EQ(rows[job].at("exit_status"), "0");
        }
    }
    setEnvironmentVariable("PROBE_RECORDS", "");
}

struct ExpectedRow {
    const char* exitStatus;
    const char* reason;  // its start
};

// Every list holds at least one job that fails, so each run must end with 1. A job that never
// started has an empty exit status and its reason in the row; one that ran keeps its own code.
TEST(BatchRunsWindows, EachKindOfEndHasItsRow) {
    fs::path folder = testFolder();
    // At 1000 ms to the second the probe's argument 30 means 30 s, far beyond the 1 s of
    // --timeout. The estimate of 5 plays no part in that limit.
    setEnvironmentVariable("PROBE_MS_PER_SECOND", "1000");
    struct Case {
        const char* name;
        bool noShell;
        std::string list;
        std::map<int, ExpectedRow> rows;
        const char* out;  // what the jobs wrote, in no order but one job's
    };
    const Case cases[] = {
        {"through cmd.exe", false,
         "1 echo job %SCHEDULER_JOB% on %SCHEDULER_PROCESSOR%, \"quoted\"\n1 exit /b 3\n",
         {{1, {"0", ""}}, {2, {"3", ""}}}, "job 1 on "},
        {"without the shell", true,
         std::string("1 cmd.exe /d /c \"exit /b 4\"\n1 C:\\nonexistent\\program.exe\n5 \"") + kProbe + "\" 30\n",
         {{1, {"4", ""}}, {2, {"", "CreateProcess failed on error 2: "}}, {3, {"1", "timed out after 1 s"}}}, ""},
        // The system's text for a junk image has an insert for the
        // program's name: it is filled, never left as "%1".
        {"an image that is no program", true, "1 \"" + (folder / "junk.exe").string() + "\"\n",
         {{1, {"", "CreateProcess failed on error 193: "}}}, ""},
    };
    writeFile(folder / "junk.exe", "not a program\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "jobs", c.list);
        std::vector<std::string> arguments = {kBatch, "--timeout", "1", "--joblog", (folder / "log").string()};
        if (c.noShell) arguments.push_back("--no-shell");
        arguments.push_back("0");
        arguments.push_back((folder / "jobs").string());
        ProgramRun run = runProgram(arguments, RunOptions{});
        EXPECT_EQ(run.status, 1) << run.err;
        // The expected text stops before the processor number, which is the scheduler's choice.
        EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        std::map<int, JoblogRecord> rows = joblogOf(folder / "log");
        // This comes before the lookups because rows[job] would quietly add an empty record for a
        // missing job.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (const auto& [job, expected] : c.rows) {
            SCOPED_TRACE("job " + std::to_string(job));
            EXPECT_EQ(rows[job].at("exit_status"), expected.exitStatus);
            EXPECT_EQ(rows[job].at("signal"), "");
            // rfind from position 0 can match only at the start, so this compares the prefix and
            // leaves the system's own wording after the error number open.
            EXPECT_EQ(rows[job].at("reason").rfind(expected.reason, 0), 0u) << rows[job].at("reason");
            EXPECT_EQ(rows[job].at("reason").find("%1"), std::string::npos) << rows[job].at("reason");
        }
        EXPECT_EQ(run.err.find("%1"), std::string::npos) << run.err;
    }
}

// The run's job object holds every process of it with or without --contain:
// the option is taken, in either mode, and says nothing.
TEST(BatchRunsWindows, ContainIsTakenAndSaysNothingSinceTheJobObjectHoldsTheRun) {
    fs::path folder = testFolder();
    writeFile(folder / "jobs", "0 exit /b 0\n");
    for (const char* contain : {"--contain", "--contain=required", "--contain=preferred"}) {
        SCOPED_TRACE(contain);
        ProgramRun run = runProgram({kBatch, contain, "0", (folder / "jobs").string()}, RunOptions{});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.rfind("scheduler-batch: 1 job run on ", 0), 0u) << run.err;
        // One line end means the summary is all there is: any remark about the option would add a
        // second line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST(BatchRunsWindows, MalformedListsAndResultsFiles) {
    fs::path folder = testFolder();
    writeFile(folder / "bad", "1 echo fine\r\n\r\nx echo bad\r\n");
    ProgramRun bad = runProgram({kBatch, "0", (folder / "bad").string()}, RunOptions{});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(withNewlineEnds(bad.err),
              (folder / "bad").string() + ":3: the estimate \"x\" is not a whole number of seconds or -\n");
    EXPECT_EQ(bad.out, "");

    // echo prints the spaces it is given. None stands before the &, so the first text ends at the
    // number; the one before 1>&2 keeps the job number apart from the handle number and shows up
    // in the .err file, as "err 1 " for job 1.
    writeFile(folder / "jobs", "1 echo out %SCHEDULER_JOB%& echo err %SCHEDULER_JOB% 1>&2\n"
                               "1 echo out %SCHEDULER_JOB%& echo err %SCHEDULER_JOB% 1>&2\n");
    fs::path results = folder / "results";
    ProgramRun run = runProgram({kBatch, "--results", results.string(), "0", (folder / "jobs").string()}, RunOptions{});
    EXPECT_EQ(run.status, 0) << run.err;
    for (int job = 1; job <= 2; ++job) {
        EXPECT_EQ(readWhole(results / (std::to_string(job) + ".out")), "out " + std::to_string(job) + "\r\n");
        EXPECT_EQ(readWhole(results / (std::to_string(job) + ".err")), "err " + std::to_string(job) + " \r\n");
    }
}

}  // namespace
