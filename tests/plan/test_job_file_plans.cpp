// scheduler-plan --jobs run as a real process on job lists of
// scheduler-batch: the table with its lower bound, the history's estimates,
// a malformed list or joblog, the CSV and the chart with job numbers and
// commands, on every processor the batch would use; and --run against the
// real scheduler-batch beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch/joblog_reader.h"
#include "plan/xml_reader.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/program_folder.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a folder of its own with copies of scheduler-plan and scheduler-batch side by
// side, since --run has to find the batch beside the planner. The tests write their lists, joblogs
// and outputs there too, so the whole folder can be removed afterwards.
class JobFilePlan : public ::testing::Test {
protected:
    fs::path folder;
    fs::path plan;

    void SetUp() override {
        ProgramFolder made = makeProgramFolder({{PLAN_PATH, planName()}, {BATCH_PATH, batchName()}});
        folder = made.path;
        plan = folder / planName();
    }

    void TearDown() override {
        // The overload that takes an error code does not throw, so a file that cannot be removed
        // does not fail a test that has passed.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Keeps whatever follows "scheduler-plan" in the planner's name, so a planner called
    // scheduler-plan.exe gets scheduler-batch.exe beside it. It relies on planName() beginning
    // with that text.
    static std::string batchName() { return "scheduler-batch" + planName().substr(std::string("scheduler-plan").size()); }

    // Replaces a file of the same name, which the tables of cases rely on when they write "list"
    // again for each case. Binary mode keeps line ends and NUL bytes as given, and the temporary
    // stream is closed at the end of its statement, so the file is complete before a program is
    // started on it.
    fs::path write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
        return folder / name;
    }

    ProgramRun run(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
        return runAsText(plan.string(), arguments, options);
    }
};

// A job list of the given estimates, job N running `echo N`.
std::string listOf(const std::vector<std::string>& estimates) {
    std::string list = "# estimate command\n";
    for (std::size_t i = 0; i < estimates.size(); ++i) list += estimates[i] + " echo " + std::to_string(i + 1) + "\n";
    return list;
}

// Compares the whole standard output for each list, so a change of wording, column width or
// rounding fails here as well as a change of the plan.
TEST_F(JobFilePlan, TablesWithTheLowerBoundAndTheRatios) {
    const std::string header = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n";
    // The README's example, written, and all of it from history.
    std::string history = header;
    const int readme[] = {9, 2, 7, 1, 5, 3, 8, 4, 6, 2};
    for (int i = 0; i < 10; ++i) {
        // Each job starts at 1.000 and not at 0, so its runtime must be taken as end minus start:
        // the first row runs from 1.000 to 10.000 and has to give 9. The commands are those listOf
        // writes for the same job numbers.
        history += std::to_string(i + 1) + ",-,0,1.000," + std::to_string(1 + readme[i]) + ".000,0,,echo " +
                   std::to_string(i + 1) + ",\n";
    }
    fs::path log = write("history", history);
    struct Case {
        const char* name;
        std::vector<std::string> estimates;
        bool withHistory;
        std::string expected;
    };
    // First come first serve ends the ten jobs at 9, 2, 7, 3, 8, 10, 16, 13, 16 and 15: the mean
    // is 9.90, and less the mean duration of 4.7 it leaves 5.20 of waiting. The work of 47 s in 3
    // times 16 s is 97.9 % busy. The bound is 47 / 3 rounded up to 16, which is more than the
    // longest job, and shortest job first is at 19 / 16, or 1.19, of it.
    const std::string readmeTable =
        "policy                  makespan s  x bound  mean completion s  mean waiting s  busy %\n"
        "first come first serve          16     1.00               9.90            5.20    97.9\n"
        "shortest job first              19     1.19               7.90            3.20    82.5\n"
        "longest job first               16     1.00              12.50            7.80    97.9\n"
        "finishes first: first come first serve and longest job first, 16 s\n"
        "lower bound: 16 s, the longest job 9 s, 47 s of work on 3 processors\n";
    // Graham's list is already longest first, so two of its policies give the same row. With
    // unknown estimates the work is 6 + 4 + 2 + 4 = 16 s, a third of which rounds up to 6, and the
    // longest job is 6 too. In the fractional list a third of the work is under 0.9 s, so the
    // longest job of 1.250 s sets the bound.
    const Case cases[] = {
        {"the README's example", {"9", "2", "7", "1", "5", "3", "8", "4", "6", "2"}, false,
         "10 jobs of LIST on 3 processors\n" + readmeTable},
        {"the same from history", std::vector<std::string>(10, "-"), true,
         "10 jobs of LIST on 3 processors, 10 estimates from history\n" + readmeTable},
        // Graham's worst case of longest first on three processors: it gives
        // 11 where 9 is best, and the bound is 9.
        {"Graham's case", {"5", "5", "4", "4", "3", "3", "3"}, false,
         "7 jobs of LIST on 3 processors\n"
         "policy                  makespan s  x bound  mean completion s  mean waiting s  busy %\n"
         "first come first serve          11     1.22               7.00            3.14    81.8\n"
         "shortest job first              12     1.33               6.14            2.29    75.0\n"
         "longest job first               11     1.22               7.00            3.14    81.8\n"
         "finishes first: first come first serve and longest job first, 11 s\n"
         "lower bound: 9 s, the longest job 5 s, 27 s of work on 3 processors\n"},
        // Unknown estimates plan as the mean of the known ones, 4 s: 6 4 2 4.
        {"unknown estimates", {"6", "-", "2", "-"}, false,
         "4 jobs of LIST on 3 processors\n"
         "policy                  makespan s  x bound  mean completion s  mean waiting s  busy %\n"
         "first come first serve           6     1.00               4.50            0.50    88.9\n"
         "shortest job first               8     1.33               4.50            0.50    66.7\n"
         "longest job first                6     1.00               5.00            1.00    88.9\n"
         "finishes first: first come first serve and longest job first, 6 s\n"
         "lower bound: 6 s, the longest job 6 s, 16 s of work on 3 processors\n"},
        // Fractions plan to the millisecond: 0.5 0.25 1.25 and the mean,
        // 0.666; the bound is not rounded up to a whole second.
        {"fractional estimates", {"0.5", "0.25", "1.25", "-"}, false,
         "4 jobs of LIST on 3 processors\n"
         "policy                  makespan s  x bound  mean completion s  mean waiting s  busy %\n"
         "first come first serve       1.250     1.00               0.73            0.06    71.1\n"
         "shortest job first           1.500     1.20               0.73            0.06    59.2\n"
         "longest job first            1.250     1.00               0.79            0.12    71.1\n"
         "finishes first: first come first serve and longest job first, 1.250 s\n"
         "lower bound: 1.250 s, the longest job 1.250 s, 2.666 s of work on 3 processors\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path list = write("list", listOf(c.estimates));
        std::vector<std::string> arguments = {"--jobs", list.string(), "--processors", "3"};
        if (c.withHistory) {
            arguments.push_back("--history");
            arguments.push_back(log.string());
        }
        ProgramRun result = run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        std::string expected = c.expected;
        // The list's path differs from run to run, so the expected text holds LIST once, in its
        // first line, and the real path is put in before the comparison.
        expected.replace(expected.find("LIST"), 4, list.string());
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(JobFilePlan, TheCsvGivesFractionalEstimatesAndTimesToTheMillisecond) {
    fs::path list = write("list", listOf({"0.5", "0.25", "1.25", "-"}));
    fs::path csv = folder / "plan.csv";
    ProgramRun result = run({"--jobs", list.string(), "--processors", "3", "--csv", csv.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<JoblogRecord> rows;
    ASSERT_EQ(readJoblogText(readWhole(csv), TEXT_LINE_END, &rows), "");
    // Rows are collected in the order of the file, which is the order of the plan and not that of
    // the job numbers. Longest first gives 1.250, 0.666 and 0.500 to processors 0, 1 and 2, and
    // the job of 0.250 follows on processor 2, the first to be free, at 0.500.
    std::vector<std::string> longest;
    for (const JoblogRecord& row : rows) {
        if (row.at("policy") != "longest job first") continue;
        longest.push_back(row.at("job") + " " + row.at("estimate_s") + " " + row.at("processor") + " " +
                          row.at("start_s") + " " + row.at("end_s"));
    }
    // A plan with a fraction of a second writes every time with three
    // decimals, the whole ones too, so that a column lines up.
    EXPECT_EQ(longest, (std::vector<std::string>{"3 1.250 0 0.000 1.250", "4 0.666 1 0.000 0.666",
                                                 "1 0.500 2 0.000 0.500", "2 0.250 2 0.500 0.750"}));
    EXPECT_NE(result.out.find("lower bound: 1.250 s, the longest job 1.250 s, 2.666 s of work on 3 processors\n"),
              std::string::npos)
        << result.out;
}

// The command form plans the jobs scheduler-batch makes of the same
// arguments, and --run hands them on to it.
TEST_F(JobFilePlan, TheCommandFormPlansAndRunsTheBatchsJobs) {
    fs::path values = write("values", "x\n");
    fs::path csv = folder / "plan.csv";
    // One value after ::: and one line in the file after :::: combine into a single job, whose {#}
    // is its number and whose {} is both values: "echo 1 a x". The planner's own options stand
    // before --jobs, since the words after it are the command.
    ProgramRun result = run({"--processors", "2", "--csv", csv.string(), "--jobs", "echo", "{#}", "{}", ":::", "a",
                             "::::", values.string()});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<JoblogRecord> rows;
    ASSERT_EQ(readJoblogText(readWhole(csv), TEXT_LINE_END, &rows), "");
    ASSERT_EQ(rows.size(), 3u);  // one job, under each policy
    EXPECT_EQ(rows[0].at("command"), "echo 1 a x");
    // No estimate is known here, so there is no mean to fall back on and the job plans as 0 s.
    EXPECT_EQ(rows[0].at("estimate_s"), "0");
    // A search from the end that may only match at position 0 asks whether the output begins with
    // the text.
    EXPECT_EQ(result.out.rfind("1 job of the command line on 2 processors\n", 0), 0u) << result.out;

    ProgramRun ran = run({"--run", "0", "--jobs", "echo", ":::", "one", "two"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("one\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("two\n"), std::string::npos) << ran.out;
    // Only the planned time can be known beforehand, so the text is compared up to the measured
    // one.
    EXPECT_NE(ran.out.find("makespan: planned 0 s, measured "), std::string::npos) << ran.out;

    // Values read from standard input are refused together with --run, before any job is run.
    ProgramRun input = run({"--run", "0", "--jobs", "echo", "::::", "-"});
    EXPECT_EQ(input.status, 2);
    ProgramRun bad = run({"--jobs", "echo", "{x}", ":::", "a"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "scheduler-plan: the replacement string \"{x}\" is not one of {} {N} {.} {/} {//} {#}\n");
}

// A job list plans for as many processors as scheduler-batch runs on,
// beyond the scheduler's 16; durations stay within 16.
TEST_F(JobFilePlan, PlansForAsManyProcessorsAsTheBatchRuns) {
    // Forty jobs of 1 s on forty processors all start at once, so the three policies tie at 1 s
    // and the closing line has to name all of them.
    std::vector<std::string> estimates(40, "1");
    fs::path list = write("list", listOf(estimates));
    ProgramRun wide = run({"--processors", "40", "--jobs", list.string()});
    EXPECT_EQ(wide.status, 0) << wide.err;
    EXPECT_EQ(wide.out.rfind("40 jobs of " + list.string() + " on 40 processors\n", 0), 0u) << wide.out;
    EXPECT_NE(wide.out.find("finishes first: first come first serve, shortest job first and longest job first, 1 s\n"),
              std::string::npos)
        << wide.out;
    // Without --jobs the numbers are durations for the scheduler itself, and there the limit of 16
    // still holds.
    ProgramRun durations = run({"--processors", "40", "1", "2"});
    EXPECT_EQ(durations.status, 2);
    EXPECT_EQ(durations.err.rfind("scheduler-plan: --processors needs a number from 1 to 16, not \"40\"\n", 0), 0u)
        << durations.err;
}

TEST_F(JobFilePlan, AMalformedListOrJoblogIsItsLineAndStatusTwo) {
    fs::path good = write("good", "1 echo\n");
    struct Case {
        const char* name;
        std::string list;
        std::string history;  // "" for none
        std::string message;  // after the file's name
    };
    const Case cases[] = {
        {"a bad estimate", "1 echo\n\n1.5s echo\n", "",
         "list:3: the estimate \"1.5s\" is not a number of seconds (up to three decimals) or -"},
        {"an estimate beyond a year", "1 echo\n99999999999 echo\n", "",
         "list:2: the estimate \"99999999999\" is beyond the ceiling of 31536000 s (a year)"},
        {"a runtime beyond a year", "1 echo\n",
         "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n1,-,0,0.000,1.000,0,,echo,\n"
         "1,-,0,0.000,40000000.000,0,,echo,\n",
         "history:3: end_s \"40000000.000\" is beyond the ceiling of 31536000 s (a year)"},
        {"no job", "# nothing\n", "", "list: no job to plan"},
        {"a joblog's short row", "1 echo\n", "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\r\n1,-,0\r\n",
         "history:2: 3 fields, not 9"},
        {"a NUL byte in the list", std::string("1 echo\n2 echo a\0b\n", 18), "", "list:2: a NUL byte"},
        {"a NUL byte in the joblog", "1 echo\n",
         std::string("job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n1,-,0,0.000,1.000,0,,e\0,\n",
                     98),
         "history:2: a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path list = write("list", c.list);
        std::vector<std::string> arguments = {"--jobs", list.string()};
        // An empty text leaves the option out altogether instead of passing an empty joblog.
        if (!c.history.empty()) {
            arguments.push_back("--history");
            arguments.push_back(write("history", c.history).string());
        }
        ProgramRun result = run(arguments);
        EXPECT_EQ(result.status, 2);
        // A refused input leaves standard output empty, so a reader further down a pipe gets no
        // half of a table.
        EXPECT_EQ(result.out, "");
        // Each message begins with the file's name, so joining it to the folder gives the full
        // path followed by the line number and the reason.
        EXPECT_EQ(result.err, "scheduler-plan: " + (folder / c.message).string() + "\n");
    }
}

// The plan drawn above a run is that of the run's own list: a joblog of
// another list is refused before anything is written.
TEST_F(JobFilePlan, AJoblogIsDrawnBesideThePlanOfItsOwnListOnly) {
    const std::string header = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n";
    struct Case {
        const char* name;
        std::string list;
        std::string rows;     // after the header
        int status;
        std::string message;  // "@" for the folder; "" for none
    };
    const Case cases[] = {
        {"the run's list", "1 echo a\n2 echo b\n", "1,1,0,0.000,1.000,0,,echo a,\n2,2,1,0.000,2.000,0,,echo b,\n", 0,
         ""},
        {"a corrected job's older failed row", "1 echo a\n2 echo b\n",
         "1,1,0,0.000,1.000,0,,echo a,\n2,2,1,0.000,2.000,1,,false,\n2,2,1,2.000,4.000,0,,echo b,\n", 0, ""},
        {"a list shorter than the run", "1 echo a\n",
         "1,1,0,0.000,1.000,0,,echo a,\n2,2,1,0.000,2.000,0,,echo b,\n", 2,
         "scheduler-plan: job 2 of @run.csv is not in @list, which has 1 job: the joblog is of another list\n"},
        {"a list of other commands", "1 echo a\n# b\n2 echo c\n",
         "1,1,0,0.000,1.000,0,,echo a,\n2,2,1,0.000,2.000,0,,echo b,\n", 2,
         "scheduler-plan: job 2 of @run.csv ran another command than line 3 of @list: the joblog is of another "
         "list\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path list = write("list", c.list);
        fs::path joblog = write("run.csv", header + c.rows);
        fs::path chart = folder / "run.svg";
        // A chart left by an earlier case would make both checks of its existence below
        // meaningless.
        fs::remove(chart);
        ProgramRun result = run({"--joblog", joblog.string(), "--jobs", list.string(), "--svg", chart.string()});
        EXPECT_EQ(result.status, c.status) << result.err;
        std::string message = c.message;
        // Puts the folder with its closing separator in place of each @. The search begins again
        // from the start every time, so it relies on the folder's own path holding no @.
        for (std::size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, (folder / "").string());
        if (c.status == 0) {
            EXPECT_NE(result.out.find("plan, first come first serve"), std::string::npos) << result.out;
            EXPECT_TRUE(fs::exists(chart));
        } else {
            EXPECT_EQ(result.err, message);
            EXPECT_EQ(result.out, "");
            EXPECT_FALSE(fs::exists(chart)) << "nothing is written for another list";
        }
    }
}

// The chart and the CSV are held against the inputs before any is written:
// a clash is one line, status 2, and the input stays as it was.
TEST_F(JobFilePlan, AChartOrCsvIsNeverWrittenOverAnInput) {
    const std::string listText = "1 echo\n";
    const std::string historyText = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n";
    // Each case names one file as an input and as an output. The planner must find that by
    // comparing the arguments, as opening the output would already have emptied the input.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // after --history HISTORY, before --jobs LIST
        std::string message;                 // "@" for the folder
        bool valuesForm = false;             // LIST as the values file of --jobs echo :::: LIST
    };
    // The file run.csv is not created in this test, so the two cases with --joblog also rely on
    // the clash being reported before the joblog is read.
    const Case cases[] = {
        {"the CSV over a values file", {"--csv", "@list"},
         "scheduler-plan: @list is the values file of :::: and would be written as the CSV of --csv; nothing was "
         "written\n",
         true},
        {"the chart over the list", {"--svg", "@list"},
         "scheduler-plan: @list is the job file and would be written as the chart of --svg; nothing was written\n"},
        {"the CSV over the list", {"--csv", "@list"},
         "scheduler-plan: @list is the job file and would be written as the CSV of --csv; nothing was written\n"},
        {"the CSV over the history", {"--csv", "@history"},
         "scheduler-plan: @history is the joblog of --history and would be written as the CSV of --csv; nothing "
         "was written\n"},
        {"the trace of a run over the list", {"--run", "0", "--trace", "@list"},
         "scheduler-plan: @list is the job file and would be written as the trace of --trace; nothing was written\n"},
        {"the chart over the joblog drawn", {"--joblog", "@run.csv", "--svg", "@run.csv"},
         "scheduler-plan: @run.csv is the joblog of --joblog and would be written as the chart of --svg; nothing "
         "was written\n"},
        {"the trace over the joblog drawn", {"--joblog", "@run.csv", "--trace", "@run.csv"},
         "scheduler-plan: @run.csv is the joblog of --joblog and would be written as the trace of --trace; nothing "
         "was written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both inputs are written anew for each case, so the comparison at the end starts from
        // known contents whatever an earlier case did.
        fs::path list = write("list", listText);
        fs::path history = write("history", historyText);
        // Used for the arguments and for the expected message, so both hold the same spelling of
        // the path.
        auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, (folder / "").string());
            return text;
        };
        std::vector<std::string> arguments = {"--history", history.string()};
        for (const std::string& argument : c.arguments) arguments.push_back(expand(argument));
        // The words of the values form must come last, since whatever follows --jobs echo belongs
        // to the command.
        if (c.valuesForm) {
            arguments.insert(arguments.end(), {"--jobs", "echo", "::::", list.string()});
        } else {
            arguments.insert(arguments.end(), {"--jobs", list.string()});
        }
        ProgramRun result = run(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, expand(c.message));
        // Both files are read back, also the one that the case did not name as an output.
        EXPECT_EQ(readWhole(list), listText);
        EXPECT_EQ(readWhole(history), historyText);
    }
}

// Every processor of the affinity set, however many, has its row: the
// plan's processors are those scheduler-batch would use.
TEST_F(JobFilePlan, TheCsvAndTheChartHaveEveryJobWithItsNumberAndCommandOnEveryProcessor) {
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    std::size_t count = processors.size();
    // Commands that CSV and XML must both quote: commas, quotes, markup.
    std::vector<std::string> commands;
    std::string list;
    // Two jobs for each processor and one more, so there is work for all of them and the plan has
    // to use processors again.
    for (std::size_t i = 0; i < 2 * count + 1; ++i) {
        std::string command = "echo \"<" + std::to_string(i + 1) + "> & 'x', y\"";
        // Makes the first command 120 characters long, beyond the 60 that the chart shows; the CSV
        // must still have it whole.
        if (i == 0) command += " " + std::string(100, 'z');
        commands.push_back(command);
        // Estimates go 0, 5, 3, 1, 6, 4, 2 and round again. They are whole seconds, so the CSV
        // writes no decimals and the times can be compared as integers below, and the zeros give
        // the chart jobs that end where they start.
        list += std::to_string((i * 5) % 7) + " " + command + "\n";
    }
    fs::path jobs = write("jobs", list);
    RunOptions options;
    // The planner is started on the set the test has read, so the processors it reports can be
    // compared with that set.
    options.processors = processors;
    ProgramRun result = run({"--jobs", jobs.string(), "--csv", (folder / "plan.csv").string(), "--svg",
                             (folder / "plan.svg").string()},
                            options);
    ASSERT_EQ(result.status, 0) << result.err;
    // The number of jobs is at least three, so only the word for the processors needs a singular.
    EXPECT_EQ(result.out.rfind(std::to_string(commands.size()) + " jobs of " + jobs.string() + " on " +
                                   std::to_string(count) + (count == 1 ? " processor\n" : " processors\n"),
                               0),
              0u)
        << result.out;

    std::ifstream csvFile(folder / "plan.csv", std::ios::binary);
    std::string csv((std::istreambuf_iterator<char>(csvFile)), std::istreambuf_iterator<char>());
    std::vector<JoblogRecord> rows;
    ASSERT_EQ(readJoblogText(csv, TEXT_LINE_END, &rows), "");
    // The CSV has one row for each job under each of the three policies.
    ASSERT_EQ(rows.size(), 3 * commands.size());
    std::map<std::string, std::set<int>> jobsOf;
    std::map<std::string, std::set<int>> processorsOf;
    for (const JoblogRecord& row : rows) {
        int job = std::stoi(row.at("job"));
        ASSERT_GE(job, 1);
        ASSERT_LE(job, static_cast<int>(commands.size()));
        EXPECT_EQ(row.at("command"), commands[static_cast<std::size_t>(job - 1)]);
        EXPECT_EQ(row.at("estimate_s"), std::to_string((static_cast<std::size_t>(job - 1) * 5) % 7));
        int processor = std::stoi(row.at("processor"));
        EXPECT_NE(std::find(processors.begin(), processors.end(), processor), processors.end()) << processor;
        EXPECT_EQ(std::stoi(row.at("end_s")) - std::stoi(row.at("start_s")), std::stoi(row.at("estimate_s")));
        // The column is present without a run too, but empty.
        EXPECT_EQ(row.at("measured_start_s"), "");
        // Sets, so a job written twice under one policy cannot make up for one that is left out.
        jobsOf[row.at("policy")].insert(job);
        processorsOf[row.at("policy")].insert(processor);
    }
    ASSERT_EQ(jobsOf.size(), 3u);
    for (auto& [policy, numbers] : jobsOf) {
        EXPECT_EQ(numbers.size(), commands.size()) << policy;
        // More jobs than processors: every processor has one.
        EXPECT_EQ(processorsOf[policy].size(), count) << policy;
    }

    std::ifstream svgFile(folder / "plan.svg", std::ios::binary);
    std::string svg((std::istreambuf_iterator<char>(svgFile)), std::istreambuf_iterator<char>());
    std::vector<XmlElement> elements;
    ASSERT_EQ(readXml(svg, &elements), "");
    int bars = 0;
    int bounds = 0;
    // Goes by the titles, since each bar, band and bound line of the chart carries its text in a
    // title of its own. The element around the title tells which of the three it is; a title with
    // no parent, or within another kind of element, is passed over.
    for (const XmlElement& element : elements) {
        if (element.name != "title" || element.parent < 0) continue;
        const XmlElement& owner = elements[static_cast<std::size_t>(element.parent)];
        if (owner.name == "line" && owner.attributes.count("class") && owner.attributes.at("class") == "bound") {
            ++bounds;
            continue;
        }
        if (owner.name != "rect") continue;
        // Jobs that end where they start, one after another on a lane, are
        // drawn as one band that counts them.
        if (owner.attributes.count("class") && owner.attributes.at("class") == "busy") {
            bars += std::stoi(owner.attributes.at("data-jobs"));
            continue;
        }
        ++bars;
        int job = 0;
        ASSERT_EQ(std::sscanf(element.text.c_str(), "job %d: ", &job), 1) << element.text;
        const std::string& command = commands[static_cast<std::size_t>(job - 1)];
        // A command of up to 60 characters is shown whole; a longer one keeps its first 57 and
        // gets three dots, which makes 60 again.
        std::string shown = command.size() <= 60 ? command : command.substr(0, 57) + "...";
        EXPECT_EQ(element.text.rfind("job " + std::to_string(job) + ": " + shown + ", ", 0), 0u) << element.text;
    }
    // Jobs inside a band were added by the band's own count, so the sum is every job under three
    // policies however many were merged.
    EXPECT_EQ(bars, static_cast<int>(3 * commands.size()));
    EXPECT_EQ(bounds, 3);
    // A set, because a processor's label may appear in more than one panel and is counted once
    // here.
    std::set<std::string> labels;
    for (const XmlElement& element : elements) {
        if (element.name == "text" && element.text.rfind("cpu ", 0) == 0) labels.insert(element.text);
    }
    EXPECT_EQ(labels.size(), count);
}

// The CSV's processors are those the batch would use, by their numbers, not
// their places in its set: run with the lowest processor left out, so that
// the first place is not processor 0, and with the run, whose measured
// processors come from the batch's joblog.
TEST_F(JobFilePlan, TheCsvNamesEachProcessorByItsNumberNotItsPlace) {
    std::vector<int> usable = usableProcessors();
    if (usable.size() < 2) GTEST_SKIP() << "needs 2 processors, to leave the lowest out";
    // With processors 0 to 3 usable this keeps 1, 2 and 3, so the first place is processor 1. A
    // planner that wrote places would write 0, which is not in the set.
    std::vector<int> processors(usable.begin() + 1, usable.end());
    std::string list;
    for (std::size_t i = 0; i < 2 * processors.size(); ++i) list += "0 echo " + std::to_string(i + 1) + "\n";
    fs::path jobs = write("jobs", list);
    RunOptions options;
    options.processors = processors;
    ProgramRun result = run({"--jobs", jobs.string(), "--csv", (folder / "plan.csv").string(), "--run", "0"},
                            options);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<JoblogRecord> rows;
    ASSERT_EQ(readJoblogText(readWhole(folder / "plan.csv"), TEXT_LINE_END, &rows), "");
    ASSERT_EQ(rows.size(), 3 * 2 * processors.size());
    std::set<int> planned;
    for (const JoblogRecord& row : rows) {
        SCOPED_TRACE(row.at("policy") + ", job " + row.at("job"));
        int processor = std::stoi(row.at("processor"));
        EXPECT_NE(std::find(processors.begin(), processors.end(), processor), processors.end()) << processor;
        planned.insert(processor);
        // Empty in the rows of the policies that were planned but not run.
        if (row.at("measured_processor").empty()) continue;
        int measured = std::stoi(row.at("measured_processor"));
        EXPECT_NE(std::find(processors.begin(), processors.end(), measured), processors.end()) << measured;
    }
    // Expects jobs of no duration to be spread over all the processors too, not given to the first
    // one again and again.
    EXPECT_EQ(planned, std::set<int>(processors.begin(), processors.end()));
}

// The run's jobs take no time of their own, so that the comparison is
// checked for its content, not for timing: each job's line has its planned
// processor and times and a measured processor and times, and the status is
// the batch's.
// --retries, --halt and --timeout reach the batch: its summary says what
// they did, and a job the halt left unstarted has no measured times.
TEST_F(JobFilePlan, DataOnStandardOutputHaveItToThemselves) {
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    fs::path jobs = write("jobs", "0.1 echo one\n0.1 echo two\n");
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* opening;  // how standard output begins
    };
    const Case cases[] = {
        {"the chart", {"--svg", "-"}, "<?xml"},
        {"the CSV", {"--csv", "-"}, "policy,job,command,"},
        {"the trace of a run", {"--run", "0", "--trace", "-"}, "{\"displayTimeUnit\""},
    };
    RunOptions options;
    // One processor, so the expected line is the same on every machine.
    options.processors = {processors[0]};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"--jobs", jobs.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ProgramRun result = run(arguments, options);
        EXPECT_EQ(result.status, 0) << result.err;
        // Compares only the opening, as the rest depends on the plan or on measured times.
        EXPECT_EQ(result.out.compare(0, std::string(c.opening).size(), c.opening), 0) << result.out;
        EXPECT_EQ(result.out.find("makespan s"), std::string::npos) << "the table is for people: " << result.out;
        EXPECT_NE(result.err.find("2 jobs of " + jobs.string() + " on 1 processor\n"), std::string::npos)
            << result.err;
    }
}

TEST_F(JobFilePlan, TheBatchsRulesArePassedOnToItsRun) {
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    // Job 1 fails whenever it is tried, so what the retries and the halt do does not depend on
    // timing.
    fs::path jobs = write("jobs", "1 exit 3\n1 echo two\n");
    RunOptions options;
    options.processors = {processors[0]};
    // Two retries after the first attempt are three failures of one job, which the summary counts
    // as one failed job, by its number, and two retries. The timeout is given twice, as a number
    // and as a percentage, and the batch has to accept both.
    ProgramRun retried = run({"--jobs", jobs.string(), "--run", "0", "--retries", "2", "--timeout", "30",
                              "--timeout", "1000%"},
                             options);
    EXPECT_EQ(retried.status, 1) << retried.err;
    EXPECT_NE(retried.err.find(", 1 failed (1), 2 retries, makespan "), std::string::npos) << retried.err;
    // On one processor job 2 waits for job 1, whose failure stops the run. So exactly one job is
    // not started, and none is running that would have to be ended.
    ProgramRun halted = run({"--jobs", jobs.string(), "--run", "0", "--halt", "now,fail=1"}, options);
    EXPECT_EQ(halted.status, 1) << halted.err;
    EXPECT_NE(halted.err.find("; stopped by --halt now,fail=1: 1 job not started, 0 jobs ended\n"),
              std::string::npos)
        << halted.err;
    // Dashes stand in the measured columns of the job that never started.
    std::size_t unstarted = halted.out.find("        -         -         -  echo two\n");
    EXPECT_NE(unstarted, std::string::npos) << halted.out;
}

TEST_F(JobFilePlan, ARunIsHeldAgainstItsPlanJobByJob) {
    std::vector<int> processors = usableProcessors();
    ASSERT_FALSE(processors.empty());
    // At most two processors, so the planned makespan has just two possible values, checked below.
    if (processors.size() > 2) processors.resize(2);
    fs::path jobs = write("jobs", "3 echo one\n1 exit 3\n2 echo three\n");
    RunOptions options;
    options.processors = processors;
    ProgramRun result = run({"--jobs", jobs.string(), "--run", "2", "--csv", (folder / "plan.csv").string(), "--svg",
                             (folder / "run.svg").string(), "--trace", (folder / "run.json").string()},
                            options);
    // The planner hands on the batch's status: 1, because job 2 exits with 3.
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("scheduler-batch: 3 jobs run on " + std::to_string(processors.size()) +
                              (processors.size() == 1 ? " processor" : " processors") + ", 1 failed (2), makespan "),
              std::string::npos)
        << result.err;
    std::string out = result.out;
    std::size_t comparison = out.find("longest job first, planned against measured:\n");
    ASSERT_NE(comparison, std::string::npos) << out;
    // A missing line gives npos, which is larger than any position, so this fails as well when the
    // job's output is not there at all.
    EXPECT_LT(out.find("one\n"), comparison) << "the batch's own output comes first";
    std::vector<int> order;
    std::size_t at = comparison;
    // Steps from one line start to the next and ends once a line start falls on the end of the
    // output, so it relies on the output ending in a newline.
    for (std::size_t line = out.find('\n', at) + 1; line < out.size(); line = out.find('\n', line) + 1) {
        int job = 0, plannedAt = 0, measuredAt = 0;
        long long start = 0, end = 0;
        double measuredStart = 0, measuredEnd = 0;
        // Only a line that yields all seven numbers is a job's. Headings and the makespan line
        // yield fewer, and so would a job with dashes for its measured times, which would then be
        // missing from the order below.
        if (std::sscanf(out.c_str() + line, "%d %d %lld %lld %d %lf %lf", &job, &plannedAt, &start, &end, &measuredAt,
                        &measuredStart, &measuredEnd) == 7) {
            order.push_back(job);
            EXPECT_NE(std::find(processors.begin(), processors.end(), measuredAt), processors.end()) << job;
            EXPECT_LE(measuredStart, measuredEnd) << job;
        }
    }
    // Longest first takes the jobs of 3, 2 and 1 s, which are numbers 1, 3 and 2 of the list. Two
    // processors run the job of 1 s after that of 2 s and finish at 3 s; one processor needs all 6
    // s.
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
    EXPECT_NE(out.find("makespan: planned " + std::string(processors.size() == 1 ? "6" : "3") + " s, measured "),
              std::string::npos)
        << out;

    std::ifstream csvFile(folder / "plan.csv", std::ios::binary);
    std::string csv((std::istreambuf_iterator<char>(csvFile)), std::istreambuf_iterator<char>());
    std::vector<JoblogRecord> rows;
    ASSERT_EQ(readJoblogText(csv, TEXT_LINE_END, &rows), "");
    for (const JoblogRecord& row : rows) {
        bool measured = row.at("policy") == "longest job first";
        // The measured columns are filled for the policy that was run and stay empty for the other
        // two.
        EXPECT_EQ(row.at("measured_start_s").empty(), !measured) << row.at("policy") << " " << row.at("job");
    }
    // The chart goes to the name that was asked for, and not to one made from the CSV's name.
    EXPECT_FALSE(fs::exists(folder / "plan.svg"));

    // The chart draws the run under its policy's plan, the failed job
    // marked; the trace has an event a job with its status.
    std::ifstream svgFile(folder / "run.svg", std::ios::binary);
    std::string svg((std::istreambuf_iterator<char>(svgFile)), std::istreambuf_iterator<char>());
    std::vector<XmlElement> elements;
    ASSERT_EQ(readXml(svg, &elements), "");
    std::vector<std::string> panels;
    int failedMarks = 0;
    for (const XmlElement& element : elements) {
        auto kind = element.attributes.find("class");
        if (kind == element.attributes.end()) continue;
        if (kind->second == "panel") panels.push_back(element.attributes.at("id"));
        if (kind->second == "mark failed") ++failedMarks;
    }
    // The three plans come first and the run last, under the number of the policy given to --run.
    EXPECT_EQ(panels, (std::vector<std::string>{"planned-0", "planned-1", "planned-2", "measured-2"}));
    EXPECT_EQ(failedMarks, 1);
    std::ifstream traceFile(folder / "run.json", std::ios::binary);
    std::string trace((std::istreambuf_iterator<char>(traceFile)), std::istreambuf_iterator<char>());
    std::size_t events = 0;
    // Counts the complete events of the trace, the kind that carries a start and a duration
    // together: one for each of the three jobs.
    for (std::size_t at = trace.find("\"ph\":\"X\""); at != std::string::npos; at = trace.find("\"ph\":\"X\"", at + 1)) {
        ++events;
    }
    EXPECT_EQ(events, 3u) << trace;
    // The failed job is told apart by its category, and its event also has the command and the
    // exit status.
    EXPECT_NE(trace.find("\"name\":\"job 2\",\"cat\":\"failed\""), std::string::npos) << trace;
    EXPECT_NE(trace.find("\"command\":\"exit 3\",\"exit_status\":3,"), std::string::npos) << trace;
}

}  // namespace
