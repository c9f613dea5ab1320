// scheduler-batch run as a real program on Windows (under wine in a cross
// build): commands through cmd.exe /d /s /c and without the shell, the probe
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

const char* const kBatch = BATCH_PATH;
const char* const kProbe = PROBE_PATH;
const char* const kEcho = ECHO_PATH;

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

// Jobs of 2 and of every processor: each runs with the mask of its whole
// set, which the joblog's processors column names.
TEST(BatchRunsWindows, AJobOfSeveralProcessorsRunsWithTheMaskOfItsSet) {
    std::vector<int> processors = usableProcessors();
    if (processors.size() < 2) GTEST_SKIP() << "needs 2 processors, has " << processors.size();
    fs::path folder = testFolder();
    fs::path records = folder / "records";
    fs::create_directories(records);
    setEnvironmentVariable("PROBE_RECORDS", records.string().c_str());
    setEnvironmentVariable("PROBE_MS_PER_SECOND", "1");
    int all = static_cast<int>(processors.size());
    writeFile(folder / "jobs", "1x2 \"" + std::string(kProbe) + "\" 1\n1x" + std::to_string(all) + " \"" + kProbe +
                                   "\" 2\n1 \"" + kProbe + "\" 3\n");
    RunOptions options;
    options.processors = processors;
    ProgramRun run = runProgram({kBatch, "--no-shell", "--joblog", (folder / "log").string(), "0",
                                 (folder / "jobs").string()},
                                options);
    setEnvironmentVariable("PROBE_RECORDS", "");
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<int, JoblogRecord> rows = joblogOf(folder / "log");
    ASSERT_EQ(rows.size(), 3u);
    std::vector<ProbeRecord> seen = readProbeRecords(records);
    ASSERT_EQ(seen.size(), 3u);
    const int widths[] = {2, all, 1};
    for (const ProbeRecord& record : seen) {
        int job = std::stoi(record.argument);
        SCOPED_TRACE("job " + std::to_string(job));
        unsigned long long mask = 0;
        std::string set = rows[job].at("processors");
        for (std::size_t at = 0; at <= set.size();) {
            std::size_t comma = std::min(set.find(',', at), set.size());
            std::string item = set.substr(at, comma - at);
            std::size_t dash = item.find('-');
            int low = std::stoi(item.substr(0, dash));
            int high = dash == std::string::npos ? low : std::stoi(item.substr(dash + 1));
            for (int p = low; p <= high; ++p) mask |= 1ull << p;
            at = comma + 1;
        }
        EXPECT_EQ(record.mask, mask) << set;
        int bits = 0;
        for (unsigned long long m = mask; m != 0; m >>= 1) bits += static_cast<int>(m & 1);
        EXPECT_EQ(bits, widths[job - 1]);
        int first = 0;
        while (((mask >> first) & 1u) == 0 && first < 63) ++first;
        EXPECT_EQ(rows[job].at("processor"), std::to_string(first));
    }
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

// A failed job tried again, each try its row; a halt that leaves the rest
// unstarted; a limit in fractions of a second and one of the estimate.
TEST(BatchRunsWindows, RetriesHaltsAndTimeoutsOfTheEstimate) {
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    fs::path folder = testFolder();
    setEnvironmentVariable("PROBE_MS_PER_SECOND", "1000");
    std::string probe = std::string("\"") + kProbe + "\" 30";
    struct Case {
        std::vector<std::string> options;
        std::string list;
        // Of each row in order: its job, exit status, try and reason.
        std::vector<std::vector<std::string>> rows;
    };
    const Case cases[] = {
        {{"--retries", "2"}, "1 exit /b 3\n",
         {{"1", "3", "1", ""}, {"1", "3", "2", ""}, {"1", "3", "3", ""}}},
        {{"--halt", "now,fail=1"}, "1 exit /b 3\n1 exit /b 0\n", {{"1", "3", "1", ""}}},
        {{"--timeout", "0.5"}, "- " + probe + "\n", {{"1", "1", "1", "timed out after 0.5 s"}}},
        {{"--timeout", "200%"}, "1 " + probe + "\n", {{"1", "1", "1", "timed out after 2 s"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        writeFile(folder / "jobs", c.list);
        fs::path joblog = folder / "log";
        std::vector<std::string> arguments = {kBatch, "--joblog", joblog.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"0", (folder / "jobs").string()});
        // On one processor: the rows come in the order of the tries, and
        // the halt finds the second job not started.
        RunOptions options;
        options.processors = {processors[0]};
        ProgramRun run = runProgram(arguments, options);
        EXPECT_EQ(run.status, 1) << run.err;
        std::vector<JoblogRecord> rows;
        ASSERT_EQ(readJoblogText(readWhole(joblog), kLineEnd, &rows), "");
        ASSERT_EQ(rows.size(), c.rows.size()) << readWhole(joblog);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].at("job"), c.rows[i][0]);
            EXPECT_EQ(rows[i].at("exit_status"), c.rows[i][1]);
            EXPECT_EQ(rows[i].at("try"), c.rows[i][2]);
            EXPECT_EQ(rows[i].at("reason"), c.rows[i][3]);
            EXPECT_FALSE(rows[i].at("start_epoch_s").empty());
        }
    }
}

// Held output reaches standard output byte for byte, each job's whole, and
// tagged where asked.
TEST(BatchRunsWindows, HeldOutputPassesOnWhole) {
    fs::path folder = testFolder();
    writeFile(folder / "jobs", "1 echo one& echo two& echo err 1>&2\n1 echo three\n");
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> pieces;  // each must be in the output as it is
        std::string error;                // the job's error output, byte for byte
    };
    const Case cases[] = {
        {{"--group"}, {"one\ntwo\n", "three\n"}, "err \r\n"},
        {{"--line-buffer"}, {"one\n", "two\n", "three\n"}, "err \r\n"},
        {{"--tag"}, {"1\tone\n1\ttwo\n", "2\tthree\n"}, "1\terr \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::vector<std::string> arguments = {kBatch};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"0", (folder / "jobs").string()});
        ProgramRun run = runProgram(arguments, RunOptions{});
        EXPECT_EQ(run.status, 0) << run.err;
        // A line end made twice (CR CR LF) would survive this and fail.
        std::string out = withNewlineEnds(run.out);
        for (const std::string& piece : c.pieces) EXPECT_NE(out.find(piece), std::string::npos) << run.out << run.err;
        // The job's CR LF passes as it is; the tool's own lines keep theirs.
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("\r\r\n"), std::string::npos) << run.err;
    }
}

// A job's line written after a pause, once --line-buffer has read to the
// end of what the job had written, still passes on: the reader is not left
// at the end that it met.
TEST(BatchRunsWindows, LinesWrittenAfterAPausePassOnWithLineBuffer) {
    fs::path folder = testFolder();
    setEnvironmentVariable("PROBE_RECORDS", folder.string().c_str());
    setEnvironmentVariable("PROBE_MS_PER_SECOND", "1000");
    writeFile(folder / "jobs", std::string("3 echo early& \"") + kProbe + "\" 1& echo late\n");
    ProgramRun run = runProgram({kBatch, "--line-buffer", "0", (folder / "jobs").string()}, RunOptions{});
    setEnvironmentVariable("PROBE_RECORDS", "");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(withNewlineEnds(run.out), "early\nlate\n");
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
              "scheduler-batch: " + (folder / "bad").string() +
                  ":3: the estimate \"x\" is not a number of seconds (up to three decimals) or -\n");
    EXPECT_EQ(bad.out, "");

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

// Values put in commands through cmd.exe reach the program as one argument
// each, whatever cmd.exe or the C runtime would make of them; without the
// shell they are replaced in place. A line end cannot pass cmd.exe.
TEST(BatchRunsWindows, CommandsWithGroupsOfValuesGetEachValueAsOneArgument) {
    fs::path folder = testFolder();
    const std::vector<std::string> odd = {"a b", "x\"y", "50%", "%PATH%", "\\%\"%", "a&b|c", "d\\", "e\\\"f",
                                          "(^!)", "<>", "it's", "a;b", "-n", "\xe9", ""};
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // after SCHEDULE_TYPE
        std::vector<std::string> outputs;    // of jobs 1, 2, ...
    };
    std::vector<std::string> throughShell = {std::string("\"") + kEcho + "\"", ":::"};
    throughShell.insert(throughShell.end(), odd.begin(), odd.end());
    std::vector<std::string> oddOut;
    for (const std::string& value : odd) oddOut.push_back("[" + value + "]");
    const Case cases[] = {
        {"through cmd.exe", throughShell, oddOut},
        {"replacement strings through cmd.exe",
         {std::string("\"") + kEcho + "\"", "{.}", "{/}", "{//}", "{#}", ":::", "C:\\d x\\f.tar.gz"},
         {"[C:\\d x\\f.tar][f.tar.gz][C:\\d x][1]"}},
        {"several groups", {std::string("\"") + kEcho + "\"", ":::", "a", "b", ":::", "1 2"},
         {"[a][1 2]", "[b][1 2]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path results = folder / "results";
        fs::remove_all(results);
        std::vector<std::string> arguments = {kBatch, "--results", results.string(), "0"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        ProgramRun run = runProgram(arguments, RunOptions{});
        EXPECT_EQ(run.status, 0) << run.err;
        for (std::size_t i = 0; i < c.outputs.size(); ++i) {
            EXPECT_EQ(readWhole(results / (std::to_string(i + 1) + ".out")), c.outputs[i]) << "job " << i + 1;
        }
    }

    fs::path results = folder / "plain";
    ProgramRun plain = runProgram({kBatch, "--no-shell", "--results", results.string(), "0", kEcho, "<{}>", ":::",
                                   "a b", "%PATH%", "x\ny"},
                                  RunOptions{});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(readWhole(results / "1.out"), "[<a b>]");
    EXPECT_EQ(readWhole(results / "2.out"), "[<%PATH%>]");
    EXPECT_EQ(withNewlineEnds(readWhole(results / "3.out")), "[<x\ny>]");  // its output is text

    fs::path marker = folder / "started";
    ProgramRun refused = runProgram({kBatch, "0", kEcho, ">", marker.string(), ":::", "x\ny"}, RunOptions{});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(withNewlineEnds(refused.err),
              "scheduler-batch: the value \"x\\ny\" holds a line end, which cmd.exe cannot pass on\n");
    EXPECT_FALSE(fs::exists(marker));
}

// A job of a run starts a second run on the first's joblog, so that the
// second surely runs while the first holds it: the second is refused with
// status 2 (the job's exit status) and starts nothing, and the first's rows
// are whole.
TEST(BatchRunsWindows, ASecondRunOnAHeldJoblogIsRefused) {
    fs::path folder = testFolder();
    fs::path records = folder / "records";
    fs::create_directories(records);
    setEnvironmentVariable("PROBE_RECORDS", records.string().c_str());
    setEnvironmentVariable("PROBE_MS_PER_SECOND", "1");
    writeFile(folder / "inner", std::string("0 \"") + kProbe + "\" 1\n");
    fs::path log = folder / "log";
    struct Case {
        const char* outer;
        const char* inner;
        const char* said;
    };
    const Case cases[] = {
        {"--joblog", "--joblog", "is in use by another run"},
        {"--resume", "--resume", "is in use by another run"},
        {"--resume", "--history", "of --history is being written by another run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.outer) + ", then " + c.inner);
        fs::remove(log);
        writeFile(folder / "outer", std::string("0 \"") + kBatch + "\" " + c.inner + " \"" + log.string() + "\" 0 \"" +
                                        (folder / "inner").string() + "\"\n");
        ProgramRun run = runProgram({kBatch, "--no-shell", c.outer, log.string(), "0", (folder / "outer").string()},
                                    RunOptions{});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(withNewlineEnds(run.err).find("scheduler-batch: the joblog " + log.string() + " " + c.said + "\n"),
                  std::string::npos)
            << run.err;
        std::map<int, JoblogRecord> rows = joblogOf(log);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[1].at("exit_status"), "2");
        EXPECT_TRUE(readProbeRecords(records).empty()) << "the second run started its job";
    }
    setEnvironmentVariable("PROBE_RECORDS", "");
}

}  // namespace

// A timed-out job is ended with all it started: what it left in the
// background never runs beside the next job on its processor. The
// background probe would record itself 4 s in, while the next job (5 s,
// from 2 s on) still runs, had it been left running.
TEST(BatchRunsWindows, ATimedOutJobsChildrenEndBeforeTheNextJobTakesItsProcessor) {
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    fs::path folder = testFolder();
    fs::path records = folder / "records";
    fs::create_directories(records);
    setEnvironmentVariable("PROBE_RECORDS", records.string().c_str());
    setEnvironmentVariable("PROBE_MS_PER_SECOND", "1000");
    // start reads a program named as /folder/... as one of its options.
    std::string probe = "\"" + fs::absolute(kProbe).make_preferred().string() + "\"";
    writeFile(folder / "jobs", "1 start /b \"\" " + probe + " 4 & " + probe + " 30\n5 " + probe + " 5\n");
    RunOptions options;
    options.processors = {processors[0]};
    ProgramRun run = runProgram({kBatch, "--timeout", "200%", "--joblog", (folder / "log").string(), "0",
                                 (folder / "jobs").string()},
                                options);
    setEnvironmentVariable("PROBE_RECORDS", "");
    EXPECT_EQ(run.status, 1) << run.err;
    std::map<int, JoblogRecord> rows = joblogOf(folder / "log");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("reason"), "timed out after 2 s");
    EXPECT_EQ(rows[2].at("exit_status"), "0");
    EXPECT_GE(std::stod(rows[2].at("start_s")), std::stod(rows[1].at("end_s")));
    std::vector<ProbeRecord> seen = readProbeRecords(records);
    ASSERT_EQ(seen.size(), 1u) << "the timed-out job's background probe ran on beside the next job";
    EXPECT_EQ(seen[0].argument, "5");
}
