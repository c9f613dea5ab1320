// The built scheduler-plan run as a real process: its usage text, its table,
// its chart against a golden file, and --run against the real scheduler with
// the probe standing in for the job program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plan/csv_reader.h"
#include "plan/xml_reader.h"
#include "support/child_process.h"
#include "support/probe_record.h"
#include "support/program_folder.h"
#include "tools/option_table.h"

namespace fs = std::filesystem;

namespace {


// The text is the digits of the mask as printf gives them, at least four, after 0x: 0x1 becomes
// 0x0001 and 0x10 becomes 0x0010. Tests compare it with the scheduler's launch lines and with the
// report on standard error, so a change in width here would break them all at once.
std::string maskText(unsigned mask) {
    char text[16];
    std::snprintf(text, sizeof text, "%#6.4x", mask);
    return text;
}

// At most two of the processors this process may use, lowest places in the list first. The list
// can come back shorter than two, so a caller that needs both must check its size before it
// indexes.
std::vector<int> twoProcessors() {
    std::vector<int> usable = usableProcessors();
    if (usable.size() > 2) usable.resize(2);
    return usable;
}

// The table for 9 2 7 1 5 3 8 4 6 2 on three processors. 47 s of work over three is 15.67, so the
// bound is 16, above the longest job's 9. Shortest first takes 19, which is 19 / 16 = 1.19 times
// the bound, and is busy for 47 of 57 processor seconds, 82.5 %. Mean waiting is mean completion
// less the mean duration of 4.7.
const char* const kExampleTable =
    "policy                  makespan s  x bound  mean completion s  mean waiting s  busy %\n"
    "first come first serve          16     1.00               9.90            5.20    97.9\n"
    "shortest job first              19     1.19               7.90            3.20    82.5\n"
    "longest job first               16     1.00              12.50            7.80    97.9\n"
    "finishes first: first come first serve and longest job first, 16 s\n"
    "lower bound: 16 s, the longest job 9 s, 47 s of work on 3 processors\n";

// Each test gets a program folder of its own, so a test may delete a program from it or fill the
// records without touching another test. SetUp goes through prepare so that a derived fixture can
// ask for another folder name and keep the rest.
class PlanRun : public ::testing::Test {
protected:
    fs::path folder;
    // The full path of the copied scheduler-plan. It is both the program that run starts and the
    // name the usage text is expected to show.
    fs::path plan;
    // The folder the probe leaves its records in, one for each job that ran. It is how a test
    // learns what really ran, apart from what the scheduler printed.
    fs::path records;

    void SetUp() override { prepare(""); }

    // A folder with copies of scheduler-plan, the scheduler and the probe as
    // the job program, as they are installed side by side; its name ends in
    // `tail`.
    void prepare(const std::string& tail) {
        ProgramFolder made = makeProgramFolder(
            {{PLAN_PATH, planName()}, {SCHEDULER_PATH, schedulerName()}, {PROBE_PATH, kJobProgramName}}, tail);
        folder = made.path;
        records = made.records;
        plan = folder / planName();
        // The settings reach the probe through the environment of this process, as the probe is
        // started by the scheduler and not by the test. They must be set before the first run, and
        // each prepare points them at the new folder.
        setEnvironmentVariable("PROBE_RECORDS", records.string().c_str());
        setEnvironmentVariable("PROBE_MS_PER_SECOND", "1000");
    }

    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a file still held open at the end
        // leaves a folder behind and does not turn a passed test into a failed one.
        fs::remove_all(folder, ignored);
    }

    // Starts the copy in the test's folder and takes its output as text, with plain newline ends,
    // so that expected strings hold on each system. A test that cares about the exact bytes calls
    // runProgram instead.
    ProgramRun run(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
        return runAsText(plan.string(), arguments, options);
    }
};

TEST_F(PlanRun, WrongCommandLinesNameWhatIsWrongThenGiveTheUsageTextAndStatusTwo) {
    // The head of the text is spelled out here, while the option lines are taken from the same
    // table the program uses. A new option therefore changes its own line on both sides, but the
    // synopsis above it has to be changed by hand in this string.
    const std::string usage =
        "usage: " + plan.string() +
        "  [--processors N]  [--svg FILE]  [--csv FILE]  [--run SCHEDULE_TYPE]  [--quiet]  SECONDS...\n"
        "       " + plan.string() +
        "  --jobs FILE [--history JOBLOG]  [--cpus K]  [--no-backfill]  [--processors N]  [--svg FILE]  "
        "[--csv FILE]  [--run SCHEDULE_TYPE [--contain[=required]] [--timeout SECONDS|P%] [--retries N] "
        "[--halt RULE]]\n"
        "       " + plan.string() +
        "  --joblog JOBLOG [--jobs FILE [--history JOBLOG]]  [--svg FILE]  [--trace FILE]  [--csv FILE]\n"
        "       " + plan.string() + "  [OPTIONS]  --jobs [COMMAND...] ::: VALUE... | :::: FILE...\n"
        "       " + plan.string() + "  -h | --help | --version\n"
        "Where: SCHEDULE_TYPE = 0 means \"first come first serve\"\n"
        "       SCHEDULE_TYPE = 1 means \"shortest job first\"\n"
        "       SCHEDULE_TYPE = 2 means \"longest job first\"\n"
        "Plans SECONDS as the scheduler would run them under each policy, or with --jobs the\n"
        "jobs of scheduler-batch (FILE, or COMMAND for each combination of VALUEs) on the\n"
        "processors it would use; --history, --cpus and --no-backfill plan them as\n"
        "scheduler-batch takes them, and --run runs scheduler-batch with --contain, --timeout,\n"
        "--retries and --halt as given.\n" +
        tools::optionLines(tools::planTable());
    // Each option's line, -h's among them, comes from the table.
    EXPECT_NE(usage.find("\n  -h, --help         this text, on standard output\n"), std::string::npos) << usage;
    struct Case {
        std::vector<std::string> arguments;
        const char* why;
    };
    // One fault a row, with the message for it. Some rows fix which check comes first:
    // --contain=always without --run is told about its value, not about the missing --run. A value
    // is taken even when it looks like an option, so --run -1 is a number out of range, while a
    // lone - is read as a duration. Files such as run.csv are named but not reported as missing:
    // the command line is judged before they are opened.
    const Case cases[] = {
        {{}, "no duration to plan"},
        {{"--processors", "2"}, "no duration to plan"},
        {{"--processors"}, "--processors needs a value"},
        {{"--bogus", "1", "2"}, "unknown option --bogus"},
        {{"--verbose", "1"}, "unknown option --verbose"},
        {{"-p", "2", "5", "3"}, "unknown option -p"},
        {{"1", "--svg"}, "--svg needs a value"},
        {{"1", "--csv"}, "--csv needs a value"},
        {{"--quiet"}, "no duration to plan"},
        {{"--quiet", "1", "--quiet"}, "--quiet is given twice"},
        {{"--quiet=yes", "1"}, "--quiet takes no value, not \"yes\""},
        {{"--csv", "a", "--csv", "b", "1"}, "--csv is given twice"},
        {{"--processors", "0", "1"}, "--processors needs a number from 1 to 16, not \"0\""},
        {{"--processors", "17", "1"}, "--processors needs a number from 1 to 16, not \"17\""},
        {{"--processors=2x", "1"}, "--processors needs a number from 1 to 16, not \"2x\""},
        {{"--run", "3", "1"}, "--run needs a number from 0 to 2, not \"3\""},
        {{"--run", "-1", "1"}, "--run needs a number from 0 to 2, not \"-1\""},
        {{"--run", "0", "--processors", "2", "1"},
         "--processors and --run exclude each other: the scheduler runs on its own processors"},
        {{"-", "--", "1"}, "a duration is a whole number of seconds, not \"-\""},
        {{"5", "abc"}, "a duration is a whole number of seconds, not \"abc\""},
        {{"12s"}, "a duration is a whole number of seconds, not \"12s\""},
        {{"--csv", "-", "--svg", "-", "1"}, "--svg and --csv cannot both go to standard output"},
        {{"--csv", "same", "--svg=same", "1"}, "--svg and --csv cannot both go to same"},
        {{"--contain", "1"}, "--contain goes with --jobs and --run: it is scheduler-batch's"},
        {{"--jobs", "jobs", "--contain=always"}, "--contain takes required or preferred, not \"always\""},
        {{"--jobs", "list", "1"}, "--jobs plans the jobs of its file, not also durations"},
        {{"--history", "log", "1"}, "--history goes with --jobs"},
        {{"--cpus", "2", "1"}, "--cpus goes with --jobs"},
        {{"--no-backfill", "1"}, "--no-backfill goes with --jobs"},
        {{"--retries", "2", "1"}, "--retries goes with --jobs and --run: it is scheduler-batch's"},
        {{"--jobs", "f", "--timeout", "1.5"}, "--timeout goes with --jobs and --run: it is scheduler-batch's"},
        {{"--jobs", "f", "--run", "0", "--halt", "never"},
         "--halt takes now or soon, then fail=N or success=N (N a count, or N% of the jobs), not \"never\""},
        {{"--jobs", "f", "--run", "0", "--timeout", "5s"},
         "--timeout needs seconds from 0.001 to 999999999, up to three decimals, or a percentage such as 200%, "
         "not \"5s\""},
        {{"--jobs", "f", "--run", "0", "--timeout", "1", "--timeout", "2"},
         "--timeout takes one time in seconds, not two"},
        {{"--jobs", "f", "--cpus", "0"}, "--cpus needs a number from 1 to 4096, not \"0\""},
        {{"--jobs", "a", "--jobs=b"}, "--jobs is given twice"},
        {{"--joblog"}, "--joblog needs a value"},
        {{"--joblog", "run.csv", "3"}, "--joblog draws the run of its joblog, not durations"},
        {{"--joblog", "run.csv", "--jobs", "jobs", "--run", "0"},
         "--joblog and --run exclude each other: one draws a run that was, the other makes one"},
        {{"--joblog", "run.csv", "--processors", "2"},
         "--processors and --joblog exclude each other: the run's lanes are its own"},
        {{"--joblog", "run.csv", "--csv", "plans.csv"}, "--csv with --joblog needs --jobs: the CSV holds plans"},
        {{"--trace", "run.json", "1"}, "--trace goes with --joblog, or with --jobs and --run: it traces a run"},
        {{"--trace", "run.json", "--jobs", "jobs"}, "--trace goes with --joblog, or with --jobs and --run: it traces a run"},
        {{"--joblog", "run.csv", "--svg", "-", "--trace", "-"}, "--svg and --trace cannot both go to standard output"},
        {{"--joblog", "run.csv", "--trace", "same", "--svg=same"}, "--svg and --trace cannot both go to same"},
    };
    for (const Case& c : cases) {
        ProgramRun result = run(c.arguments);
        std::string shown = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.status, 2) << shown;
        EXPECT_EQ(result.out, "") << shown;
        // The comparison is of the whole of standard error, so exactly one reason comes out, then
        // the usage text, and nothing after it. Standard output must stay empty for a caller that
        // pipes it.
        EXPECT_EQ(result.err, std::string("scheduler-plan: ") + c.why + "\n" + usage) << shown;
    }
    EXPECT_FALSE(fs::exists(folder / "same"));

    // Help and the version go to standard output, with status 0.
    for (const char* help : {"--help", "-h"}) {
        // Help asked for is the same text as the one after an error, but without a reason line and
        // on the other stream.
        ProgramRun result = run({help});
        EXPECT_EQ(result.status, 0) << help;
        EXPECT_EQ(result.out, usage) << help;
        EXPECT_EQ(result.err, "") << help;
    }
    ProgramRun version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version is joined to the literal by the compiler, so SCHEDULER_VERSION has to be a
    // string literal.
    EXPECT_EQ(version.out, "scheduler-plan " SCHEDULER_VERSION "\n");
}

TEST_F(PlanRun, TablesOfThePolicies) {
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
    };
    // The second row has the option in the middle of the list. In the third, 0 and -3 end at 0, 12
    // and 7 start at 0, and the mean completion is 19 / 4 = 4.75; longest first starts 0 and -3
    // only at 7, so it is 33 / 4 = 8.25. In the last, longest first runs 5 5 4, then 4 at 4, 3 and
    // 3 at 5 and the last 3 at 8, which ends at 11.
    const Case cases[] = {
        {{"--processors", "3", "9", "2", "7", "1", "5", "3", "8", "4", "6", "2"}, kExampleTable},
        {{"9", "2", "7", "1", "5", "3", "--processors", "3", "8", "4", "6", "2"}, kExampleTable},
        // Whole numbers, read as the scheduler reads them: 0, -3, 12 and 7;
        // after "--" options end, and "=" gives an option its value.
        {{"--processors=2", "0", "-3", "--", "12", "+7"},
         "policy                  makespan s  x bound  mean completion s  mean waiting s  busy %\n"
         "first come first serve          12     1.00               4.75            0.00    79.2\n"
         "shortest job first              12     1.00               4.75            0.00    79.2\n"
         "longest job first               12     1.00               8.25            3.50    79.2\n"
         "finishes first: first come first serve, shortest job first and longest job first, 12 s\n"
         "lower bound: 12 s, the longest job 12 s, 19 s of work on 2 processors\n"},
        // Graham's worst case of longest first on three processors: 11 s
        // where the best plan takes 9 s, the bound.
        {{"--processors", "3", "5", "5", "4", "4", "3", "3", "3"},
         "policy                  makespan s  x bound  mean completion s  mean waiting s  busy %\n"
         "first come first serve          11     1.22               7.00            3.14    81.8\n"
         "shortest job first              12     1.33               6.14            2.29    75.0\n"
         "longest job first               11     1.22               7.00            3.14    81.8\n"
         "finishes first: first come first serve and longest job first, 11 s\n"
         "lower bound: 9 s, the longest job 5 s, 27 s of work on 3 processors\n"},
    };
    for (const Case& c : cases) {
        ProgramRun result = run(c.arguments);
        std::string shown = ::testing::PrintToString(c.arguments);
        EXPECT_EQ(result.status, 0) << shown << result.err;
        EXPECT_EQ(result.out, c.out) << shown;
        EXPECT_EQ(result.err, "") << shown;
    }
}

// A file that cannot be opened, and one whose writes find no space (the
// CSV is written whole before it is closed, so only its close can find it).
TEST_F(PlanRun, AFileThatCannotBeWrittenIsOneLineAndStatusOneAfterTheTable) {
    struct Case {
        const char* option;
        const char* what;
        std::string path;
    };
    // The folder "missing" is not made, so the first two rows fail on opening. The rows with
    // /dev/full open well and fail only when the bytes are written out, which is a different path
    // through the program and must give the same kind of line.
    const Case cases[] = {{"--svg", "chart", (folder / "missing" / "file").string()},
                          {"--csv", "CSV", (folder / "missing" / "file").string()},
                          {"--svg", "chart", "/dev/full"},
                          {"--csv", "CSV", "/dev/full"}};
    for (const Case& c : cases) {
        const std::string& path = c.path;
        // A device full on every write is a device of Linux's.
        if (path == "/dev/full" && !canMakeOutputFault(OutputFault::deviceFull)) continue;
        SCOPED_TRACE(std::string(c.option) + " " + path);
        ProgramRun result = run({"--processors", "3", c.option, path, "9", "2", "7", "1", "5", "3", "8",
                                 "4", "6", "2"});
        EXPECT_EQ(result.status, 1);
        // A file that fails must not cost the user the table, which is whole on standard output
        // whatever becomes of the file.
        EXPECT_EQ(result.out, kExampleTable);
        // Only the start of the line is compared, because what follows "failed: " is the system's
        // own wording. The count of newlines below then makes sure that this line is the only one.
        EXPECT_EQ(result.err.rfind(std::string("scheduler-plan: writing the ") + c.what + " to " + path + " failed: ", 0),
                  0u)
            << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

TEST_F(PlanRun, TheChartOnStandardOutputSendsTheTableToStandardError) {
    ProgramRun result = run({"--processors", "2", "--svg", "-", "3", "0", "1", "2"});
    EXPECT_EQ(result.status, 0) << result.err;
    // The golden file is the one the next test uses for a chart written to a path, so the two ways
    // out are held to the same picture. One line of the table in this stream would make the SVG
    // unreadable, which is why the table has to move.
    EXPECT_EQ(result.out, readWhole(fs::path(GOLDEN_DIR) / "three_jobs_two_processors.svg"));
    EXPECT_EQ(result.err.rfind("policy ", 0), 0u) << result.err;
}

// Made with: scheduler-plan --processors 2 --svg tests/plan/golden/three_jobs_two_processors.svg 3 0 1 2
// Look at it before a change to the chart makes it the new golden file.
TEST_F(PlanRun, TheChartOfASmallCaseIsTheGoldenOne) {
    fs::path path = folder / "chart.svg";
    ProgramRun result = run({"--processors", "2", "--svg", path.string(), "3", "0", "1", "2"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readWhole(path), readWhole(fs::path(GOLDEN_DIR) / "three_jobs_two_processors.svg"));
}

// The columns in file order. The checks below reach into a row by number, so 1 is the position, 2
// the duration, 3 the mask, 4 and 5 the start and end, and 6 the measured start. A column put in
// between shifts them all.
const char* const kCsvHeader[] = {"policy", "position", "duration_s", "mask", "start_s", "end_s", "measured_start_s"};

// The job bars of the chart's panel `id`, each as its duration, start, end
// (from its tooltip: "3 s job, 0 s to 3 s") and its lane's mask (the label
// beside the lane, whose top the bar shares), in the order drawn; and in
// `banded` how many jobs its busy bands hold.
struct ChartBar {
    // Kept as text, since it is joined into the string that is compared with the CSV's duration.
    std::string seconds;
    double start;
    double end;
    // Empty when no lane label stands beside the bar, so such a bar matches no row of the CSV and
    // the comparison fails.
    std::string mask;
};

// Goes over the elements three times: for the panel's index, for its lane labels and busy bands,
// then for its bars, so a label is known whether it is drawn before its bar or after. Only direct
// children of the panel count. An id that is not there gives no bars and a `banded` of 0, so a
// caller must expect some number of bars to notice it.
std::vector<ChartBar> barsOf(const std::vector<XmlElement>& elements, const std::string& id, int* banded = nullptr) {
    int panel = -1;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto found = elements[i].attributes.find("id");
        if (found != elements[i].attributes.end() && found->second == id) panel = static_cast<int>(i);
    }
    // An element without a class gives an empty string, which equals none of the names asked for,
    // so callers need no check of their own.
    auto classOf = [](const XmlElement& element) {
        auto kind = element.attributes.find("class");
        return kind == element.attributes.end() ? std::string() : kind->second;
    };
    std::vector<std::pair<double, std::string>> lanes;  // label's y, mask
    std::vector<ChartBar> bars;
    if (banded != nullptr) *banded = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const XmlElement& element = elements[i];
        if (panel < 0 || element.parent != panel) continue;
        if (element.name == "text" && classOf(element) == "lane") {
            lanes.emplace_back(std::stod(element.attributes.at("y")), element.text);
        }
        // A band stands for several jobs too short to draw, and data-jobs says how many. Bands of
        // all lanes are added up, as the caller compares the total for the panel.
        if (classOf(element) == "busy" && banded != nullptr) *banded += std::stoi(element.attributes.at("data-jobs"));
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const XmlElement& element = elements[i];
        if (panel < 0 || element.parent != panel || classOf(element) != "job") continue;
        // Zeroed first, so a bar whose tooltip is missing or reads otherwise keeps an empty
        // duration and cannot pass for a row.
        ChartBar bar{};
        for (const XmlElement& title : elements) {
            if (title.name != "title" || title.parent != static_cast<int>(i)) continue;
            char seconds[16] = "";
            // From "3 s job, 0 s to 3 s" this takes "3", 0 and 3. The limit of 15 leaves room for
            // the closing null in the array of 16.
            std::sscanf(title.text.c_str(), "%15s s job, %lf s to %lf s", seconds, &bar.start, &bar.end);
            bar.seconds = seconds;
        }
        // A lane's name stands 15 px below its top.
        double top = std::stod(element.attributes.at("y"));
        for (const auto& lane : lanes) {
            // A bar with its top at 40 belongs to the label at 55. The small tolerance takes up
            // the rounding of written coordinates and is far less than the distance between two
            // lanes.
            if (std::abs(lane.first - (top + 15)) < 0.06) bar.mask = lane.second;
        }
        bars.push_back(bar);
    }
    return bars;
}

// One text for a bar and for a row, so that both can be sorted and compared as strings. Two
// decimals bring "3" and "3.00" to the same form: both give "3 s, 0.00 to 3.00 on 0x0001" for a
// job started at 0.
std::string barText(const std::string& seconds, double start, double end, const std::string& mask) {
    char text[128];
    std::snprintf(text, sizeof text, "%s s, %.2f to %.2f on %s", seconds.c_str(), start, end, mask.c_str());
    return text;
}

// Checks the CSV records against the chart's planned panels, policy by
// policy: one row per job, each job's place in `listed` given once, and the
// same bars. Returns the records of each policy, in file order.
std::vector<std::vector<std::vector<std::string>>> checkAgainstChart(
    const std::vector<std::vector<std::string>>& records, const std::vector<XmlElement>& elements,
    const std::vector<std::string>& listed) {
    const char* const policies[] = {"first come first serve", "shortest job first", "longest job first"};
    // Sized for the three policies at once, so callers can index it by schedule type even when the
    // checks below fail and it comes back with empty groups.
    std::vector<std::vector<std::vector<std::string>>> byPolicy(3);
    // EXPECT and an early return are used here because ASSERT can stand only in a function that
    // returns void.
    EXPECT_EQ(records.size(), 1 + 3 * listed.size());
    if (records.empty()) return byPolicy;
    EXPECT_EQ(records[0], std::vector<std::string>(std::begin(kCsvHeader), std::end(kCsvHeader)));
    for (std::size_t r = 1; r < records.size(); ++r) {
        // Rows are grouped by place, not by the name in them. With seven jobs, records 1 to 7 give
        // 0 and record 8 gives 7 / 7 = 1. `listed` must not be empty, as its size is the divisor.
        std::size_t type = (r - 1) / listed.size();
        // A surplus or short record is reported and left out, since it would otherwise index past
        // the three groups or past the end of its own fields.
        if (type >= 3 || records[r].size() != std::size(kCsvHeader)) {
            ADD_FAILURE() << "record " << r << ": " << ::testing::PrintToString(records[r]);
            continue;
        }
        EXPECT_EQ(records[r][0], policies[type]) << "record " << r;
        byPolicy[type].push_back(records[r]);
    }
    for (std::size_t type = 0; type < 3; ++type) {
        std::vector<std::string> fromCsv;
        std::vector<bool> placed(listed.size(), false);
        for (const std::vector<std::string>& row : byPolicy[type]) {
            // Positions count from 1, as the jobs stand on the command line. The range is checked
            // before it is used as an index into `placed`.
            std::size_t position = std::stoul(row[1]);
            if (position < 1 || position > listed.size()) {
                ADD_FAILURE() << policies[type] << ": position " << row[1] << " is not in the list";
                continue;
            }
            // No position twice, together with the right number of records, means that each listed
            // job has its row.
            EXPECT_FALSE(placed[position - 1]) << policies[type] << ": position " << position << " twice";
            placed[position - 1] = true;
            // Compared as numbers, so a duration written in another way, such as +7 for 7, would
            // still agree.
            EXPECT_EQ(std::stoi(row[2]), std::stoi(listed[position - 1])) << "the duration at position " << position;
            fromCsv.push_back(barText(row[2], std::stod(row[4]), std::stod(row[5]), row[3]));
        }
        std::vector<std::string> fromChart;
        int banded = 0;
        for (const ChartBar& bar : barsOf(elements, "planned-" + std::to_string(type), &banded)) {
            fromChart.push_back(barText(bar.seconds, bar.start, bar.end, bar.mask));
        }
        // std::set_difference, std::includes and std::binary_search below all need both lists in
        // the same sorted order.
        std::sort(fromCsv.begin(), fromCsv.end());
        std::sort(fromChart.begin(), fromChart.end());
        // Every bar is a row; the rows without a bar of their own are jobs
        // of no time that a busy band holds, as many as it says.
        std::vector<std::string> unbarred;
        // Repeats are counted: a text that is in the CSV three times and in the chart once is left
        // over twice. That matters for jobs of no time, as several can stand at the same second on
        // the same processor.
        std::set_difference(fromCsv.begin(), fromCsv.end(), fromChart.begin(), fromChart.end(),
                            std::back_inserter(unbarred));
        EXPECT_TRUE(std::includes(fromCsv.begin(), fromCsv.end(), fromChart.begin(), fromChart.end())) << policies[type];
        EXPECT_EQ(unbarred.size(), static_cast<std::size_t>(banded)) << policies[type];
        for (std::size_t k = 0; k < byPolicy[type].size(); ++k) {
            const std::vector<std::string>& row = byPolicy[type][k];
            std::string text = barText(row[2], std::stod(row[4]), std::stod(row[5]), row[3]);
            bool drawn = std::binary_search(fromChart.begin(), fromChart.end(), text);
            // The totals alone could agree while the wrong job was left out, so each row without a
            // bar must also start and end at the same time. A job that takes time always has to be
            // drawn.
            EXPECT_TRUE(drawn || row[4] == row[5]) << policies[type] << ": " << text << " has no bar";
        }
    }
    return byPolicy;
}

// Ties, equal durations, jobs of no time and a negative one, on two
// processors.
TEST_F(PlanRun, TheCsvHasTheChartsBarsOneRowPerJobPerPolicy) {
    // First come first serve puts 3 on the first processor, and 0, 1 and then 2 on the second, so
    // that both fall free at 3 s and the next 3 is placed on a tie. The 0 and the -2 are the jobs
    // of no time.
    const std::vector<std::string> listed = {"3", "0", "1", "2", "3", "-2", "1"};
    std::string csv = (folder / "plan.csv").string();
    fs::path chart = folder / "chart.svg";
    std::vector<std::string> arguments = {"--processors", "2", "--svg", chart.string(), "--csv", csv};
    arguments.insert(arguments.end(), listed.begin(), listed.end());
    ProgramRun result = run(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    std::string bytes = readWhole(csv);
    // Every record ends as text does on the system, and nothing else is a
    // line end: no carriage return on Linux, none doubled on Windows.
    std::size_t lineFeeds = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    std::size_t carriageReturns = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\r'));
    std::size_t recordEnds = 0;
    std::string lineEnd = kLineEnd;
    // Stepping on by the length of a line end counts each of them once. The three counts are
    // needed together: a doubled carriage return would still hold one right line end, and shows
    // only in the number of carriage returns.
    for (std::size_t at = 0; (at = bytes.find(lineEnd, at)) != std::string::npos; at += lineEnd.size()) ++recordEnds;
    EXPECT_EQ(recordEnds, lineFeeds);
    EXPECT_EQ(carriageReturns, lineEnd == "\n" ? 0u : recordEnds);
    // A header and three times seven rows, 22 in all. No field here holds a line break, so records
    // and line ends are the same number.
    EXPECT_EQ(recordEnds, 1 + 3 * listed.size());

    // "-": the same bytes on standard output alone, the table on standard
    // error, line for line as it is on standard output without --csv.
    std::vector<std::string> tableArguments = {"--processors", "2"};
    tableArguments.insert(tableArguments.end(), listed.begin(), listed.end());
    ProgramRun table = run(tableArguments);
    ASSERT_EQ(table.status, 0) << table.err;
    std::vector<std::string> toOutput = {plan.string(), "--csv", "-", "--processors", "2"};
    toOutput.insert(toOutput.end(), listed.begin(), listed.end());
    // Run without the change to text, because the bytes are to be the same as the file's. Standard
    // error is then brought to newline ends by hand, to be held against the table that was taken
    // as text.
    ProgramRun raw = runProgram(toOutput, {});
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out, bytes);
    EXPECT_EQ(withNewlineEnds(raw.err), table.out);

    std::string why;
    // The checks above need no outside reader and have already run. Where there is none, the test
    // notes this and ends here without failing.
    if (!csvReaderAvailable(&why)) return noteNotReadBack(why);
    std::vector<std::vector<std::string>> records;
    ASSERT_EQ(readCsvFile(csv, &records), "");
    std::vector<XmlElement> elements;
    ASSERT_EQ(readXml(readWhole(chart), &elements), "");
    std::vector<std::vector<std::vector<std::string>>> byPolicy = checkAgainstChart(records, elements, listed);
    for (const auto& rows : byPolicy) {
        for (const std::vector<std::string>& row : rows) EXPECT_EQ(row.back(), "") << "nothing was run";
    }
}

std::vector<ProbeRecord> readRecords(const fs::path& folder) { return readProbeRecords(folder); }

// Longest first, 4 3 2 1 on two processors: 4 and 3 at once; 2 on the second
// at 3, a second before the first falls free; 1 on the first at 4, a second
// before the second does. Each choice is a second clear of the other.
TEST_F(PlanRun, ARealRunStartsEveryJobWhereAndInTheOrderPredicted) {
    std::vector<int> cpus = twoProcessors();
    if (cpus.size() < 2) GTEST_SKIP() << "needs two usable processors";
    // A mask has one bit for a processor, at the place of its number: processor 0 gives 0x1 and
    // processor 3 gives 0x8. The numbers come from the system, so the two need not be 0 and 1.
    const unsigned first = 1u << cpus[0];
    const unsigned second = 1u << cpus[1];
    fs::path path = folder / "run.svg";
    RunOptions options;
    // Holds the run to these two processors. On a machine with more, the plan would have more
    // lanes and each of the four jobs could start at once.
    options.processors = cpus;
    std::string csv = (folder / "plan.csv").string();
    ProgramRun result = run({"--run", "2", "--svg", path.string(), "--csv", csv, "1", "4", "2", "3"}, options);

    EXPECT_EQ(result.status, 0) << result.err;
    const std::string launches = "launched 4 second job on processor with mask " + maskText(first) + "\n" +
                                 "launched 3 second job on processor with mask " + maskText(second) + "\n" +
                                 "launched 2 second job on processor with mask " + maskText(second) + "\n" +
                                 "launched 1 second job on processor with mask " + maskText(first) + "\n";
    // This has to match what the scheduler prints letter for letter, its spelling included. The
    // order 4 3 2 1 shows that the schedule type got through, as the jobs were given as 1 4 2 3.
    const std::string jobList = "\nScheduling job duartion times: 4 3 2 1 \n";
    std::string::size_type list = result.out.find(jobList);
    ASSERT_NE(list, std::string::npos) << result.out;
    // Everything after the job list must be the launch lines and nothing more, so a line added,
    // lost or changed on the way through scheduler-plan fails here.
    EXPECT_EQ(result.out.substr(list + jobList.size()), launches) << "passed through unchanged";
    EXPECT_EQ(result.out.rfind("policy ", 0), 0u) << "the table comes first: " << result.out;

    // Measured starts count from the first launch, which is at 0.
    EXPECT_NE(result.err.find("launch 1 of 4 at 0.000 s, predicted at 0 s on "), std::string::npos) << result.err;
    // The measured time stands between the two pieces that are looked for and differs from run to
    // run, so the line is checked around it.
    EXPECT_NE(result.err.find("launch 3 of 4 at "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(", predicted at 3 s on " + maskText(second) + "\n"), std::string::npos) << result.err;
    // Both processors end at 5 in the plan, one with 4 + 1 and the other with 3 + 2. Only this
    // figure is fixed; the measured one before it is not.
    EXPECT_NE(result.err.find(" s measured, 5 s predicted\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("every job started on the processor predicted: yes\n"), std::string::npos)
        << result.err;

    std::vector<ProbeRecord> found = readRecords(records);
    // Must stop the test when it fails, since the sort below reaches two records in and the loop
    // indexes all four.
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
    // One pass is enough because a panel comes before its children in the document, so its index
    // is known by the time they are reached.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto id = elements[i].attributes.find("id");
        if (id != elements[i].attributes.end() && id->second == "measured-2") panel = static_cast<int>(i);
        if (panel >= 0 && elements[i].parent == panel && elements[i].name == "rect" &&
            elements[i].attributes.count("class") != 0) {
            ++measuredBars;
        }
    }
    EXPECT_EQ(measuredBars, 4) << "the measured run is drawn";

    // Not a terminal: no status line, nor anything of one.
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("jobs started"), std::string::npos) << result.err;

    std::string why;
    if (!csvReaderAvailable(&why)) return noteNotReadBack(why);
    // From here on `records` is the rows of the CSV and hides the fixture's folder of the same
    // name, which was read above.
    std::vector<std::vector<std::string>> records;
    ASSERT_EQ(readCsvFile(csv, &records), "");
    std::vector<std::vector<std::vector<std::string>>> byPolicy =
        checkAgainstChart(records, elements, {"1", "4", "2", "3"});
    // The measured starts of the run's policy are those of its panel's bars,
    // both taken in the order of the launches; the others have none.
    std::vector<ChartBar> measured = barsOf(elements, "measured-2");
    // The loop below walks both lists with one index, so unequal sizes have to end the test first.
    ASSERT_EQ(byPolicy[2].size(), measured.size());
    // Jobs 4 and 3 start almost together and may show the same time once it is rounded. A stable
    // sort then leaves them in the order they were drawn or written, and does not swap them by
    // chance.
    std::stable_sort(measured.begin(), measured.end(),
                     [](const ChartBar& a, const ChartBar& b) { return a.start < b.start; });
    std::stable_sort(byPolicy[2].begin(), byPolicy[2].end(),
                     [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
                         // An empty measured column would make std::stod throw, so this relies on
                         // each row of the run's policy having its launch, as it does when all
                         // went as planned.
                         return std::stod(a[6]) < std::stod(b[6]);
                     });
    for (std::size_t i = 0; i < measured.size(); ++i) {
        EXPECT_EQ(byPolicy[2][i][2], measured[i].seconds) << "launch " << i;
        // Leaves just over half a hundredth between the two, so 3.004 in the CSV and 3.00 in the
        // chart are the same start.
        EXPECT_NEAR(std::stod(byPolicy[2][i][6]), measured[i].start, 0.0051) << "launch " << i;
    }
    for (std::size_t type = 0; type < 2; ++type) {
        for (const std::vector<std::string>& row : byPolicy[type]) EXPECT_EQ(row.back(), "");
    }
}

// The table and the scheduler's lines on a standard output that cannot be
// written: the run still runs every job, the first failed write is reported
// once, and the status is 1.
TEST_F(PlanRun, OutputThatCannotBeWrittenIsReportedOnceAndFailsTheRun) {
    // The array's size is part of the type, so a change in the number of output faults stops the
    // build here and the test is looked at again.
    const NamedOutputFault (&faults)[4] = kOutputFaults;
    // The first command only writes a table; the second also passes on the scheduler's lines,
    // which gives it many more chances to report a failed write a second time.
    const std::vector<std::vector<std::string>> commands = {{"--processors", "2", "1", "2"}, {"--run", "0", "1", "0"}};
    for (const auto& f : faults) {
        // Said on standard output and not only skipped, so that a log shows which faults this
        // system did not try.
        if (!canMakeOutputFault(f.fault)) {
            std::printf("not tried here, where the system has no such output: %s\n", f.name);
            continue;
        }
        for (const std::vector<std::string>& arguments : commands) {
            SCOPED_TRACE(std::string(f.name) + ": " + ::testing::PrintToString(arguments));
            // The probe's records of the run before are removed, or the count of two below would
            // take them in.
            for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
            RunOptions options;
            options.outputFault = f.fault;
            ProgramRun result = run(arguments, options);
            EXPECT_EQ(result.status, 1) << result.err;
            std::string report = writeReportIn(result.err);
            EXPECT_NE(report, "") << result.err;
            // An error number of 0 would mean that the cause was lost between the failed write and
            // its report.
            EXPECT_EQ(result.err.find(" error 0: "), std::string::npos) << result.err;
            std::string::size_type first = result.err.find(report);
            // The search goes on one character past the first report, so it can find only another
            // one.
            EXPECT_EQ(result.err.find(report, first + 1), std::string::npos) << "reported once: " << result.err;
            if (arguments[0] == "--run") {
                EXPECT_EQ(readRecords(records).size(), 2u) << "every job still runs";
                EXPECT_NE(result.err.find("every job started on the processor predicted: yes\n"), std::string::npos)
                    << result.err;
            } else {
                // With no run there is nothing else to say on standard error, so the report is all
                // of it.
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
        // The folder is not rebuilt between the rows, so the row without the job program has to be
        // the last.
        if (!c.jobProgramThere) fs::remove(folder / "busyWork_64.exe");
        RunOptions options;
        // With an empty search path, a job program installed elsewhere on the machine cannot take
        // the place of the one removed.
        options.emptySearchPath = true;
        ProgramRun result = run({"--run", "1", "1", "0"}, options);
        EXPECT_EQ(result.status, c.status) << result.err;
        const std::string verdictHead = "every job started on the processor predicted: ";
        std::string::size_type verdict = result.err.find(verdictHead);
        ASSERT_NE(verdict, std::string::npos) << result.err;
        // Compared to the end of standard error, so the verdict is also the last thing written,
        // after any reports of failed starts.
        EXPECT_EQ(result.err.substr(verdict), c.verdict);
        std::string::size_type reports = 0;
        for (std::string::size_type at = result.err.find("\nCreateProcess failed on error 2: ");
             at != std::string::npos; at = result.err.find("\nCreateProcess failed on error 2: ", at + 1)) {
            ++reports;
        }
        // One report for each of the two jobs: a job that cannot start does not keep the scheduler
        // from trying the next.
        EXPECT_EQ(reports, c.jobProgramThere ? 0u : 2u) << result.err;
    }
}

class PlanRunFromAFolderWithABlank : public PlanRun {
protected:
    // Replaces the base SetUp and does not call it, so only this one folder is made and removed.
    void SetUp() override { prepare(" with blank"); }
};

// The scheduler's path holds a blank: the scheduler still gets its whole
// command line, schedule type first, and runs the list as planned.
TEST_F(PlanRunFromAFolderWithABlank, TheSchedulerGetsItsWholeCommandLine) {
    // Checks what the test rests on: if the folder's name lost its blank, the rest would pass and
    // prove nothing.
    ASSERT_NE(folder.string().find(' '), std::string::npos);
    ProgramRun result = run({"--run", "1", "2", "0", "1"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Shortest first makes 0 1 2 of 2 0 1. Were the path split at its blank, the second half of it
    // would arrive as the first argument, where the schedule type belongs, and the list would come
    // out otherwise.
    EXPECT_NE(result.out.find("\nScheduling job duartion times: 0 1 2 \n"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("every job started on the processor predicted: yes\n"), std::string::npos)
        << result.err;
    EXPECT_EQ(readRecords(records).size(), 3u);
}

TEST_F(PlanRun, WithoutASchedulerBesideItTheRunIsReportedAfterTheTable) {
    // Only the scheduler goes; scheduler-plan and the job program stay, so the failure can come
    // from nothing else.
    fs::remove(folder / (std::string("scheduler") + kExecutableSuffix));
    ProgramRun result = run({"--run", "0", "1"});
    EXPECT_EQ(result.status, 1);
    // The plan needs no scheduler, so its table is already out when the start fails.
    EXPECT_EQ(result.out.rfind("policy ", 0), 0u) << result.out;
    // The system's report, then which program it was and where it is
    // looked for.
    EXPECT_EQ(result.err, std::string("scheduler-plan: CreateProcess failed: ") + kFileNotFoundText + "\n" +
                              "scheduler-plan: the scheduler it runs is the one in its own folder, never one on PATH: " +
                              (folder / (std::string("scheduler") + kExecutableSuffix)).string() + "\n");
}

}  // namespace
