// The parts of scheduler-batch that need no process: reading a job line,
// splitting a command as the shell does, writing it back as a command line,
// the order of the estimates, and the joblog's CSV.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/job_file.h"
#include "batch/job_start.h"
#include "batch/joblog.h"
#include "batch/status_line.h"
#include "core/command_quoting.h"
#include "core/joblog_history.h"
#include "core/ordering.h"
#include "core/run_rules.h"

namespace {

// A literal's bytes, a NUL inside it included.
template <std::size_t N>
std::string withNul(const char (&text)[N]) {
    // N counts the literal's closing NUL as well, so "a\0b" has N = 4 and gives the 3 bytes a,
    // NUL, b. The constructor that takes a pointer alone would stop at the first NUL and lose what
    // follows it.
    return std::string(text, N - 1);
}

// Each line goes through readJobLine by itself, and the one table holds three outcomes: a job
// read, a line skipped (blank or a comment) and a line refused. A skipped line still counts as
// read, so `read` and `skip` are checked apart.
TEST(BatchParts, JobLinesAreReadOrRefusedWithWhatIsWrong) {
    struct Case {
        const char* line;
        bool read;
        bool skip;
        // In milliseconds, while the job line is written in seconds: 0.25 is 250, 007.007 is 7007,
        // and 0.001 is the smallest step the three decimals allow.
        std::int64_t estimate;
        const char* command;  // or what is wrong
    };
    // The rows go in pairs around the limits. 31536000 is taken and 31536000.001, one millisecond
    // more, is not. 9999999999999999 fits 64 bits as seconds but no longer as milliseconds, and
    // the 32-digit number does not fit at all; both must still be refused as beyond the ceiling
    // and not wrap into a small estimate. In the second row the blanks around the command go,
    // while the two inside it stay.
    const Case cases[] = {
        {"5 sleep 5", true, false, 5000, "sleep 5"},
        {"  -\techo a  b \t", true, false, kUnknownEstimate, "echo a  b"},
        {"0 x", true, false, 0, "x"},
        {"0.25 x", true, false, 250, "x"},
        {"1.5 x", true, false, 1500, "x"},
        {"007.007 x", true, false, 7007, "x"},
        {"0.001 x", true, false, 1, "x"},
        {"31536000 x", true, false, kEstimateCeiling, "x"},
        {"", true, true, 0, ""},
        {" \t ", true, true, 0, ""},
        {"  # 5 a comment", true, true, 0, ""},
        {"5", false, false, 0, "no command after the estimate"},
        {"+5 x", false, false, 0, "the estimate \"+5\" is not a number of seconds (up to three decimals) or -"},
        {"5s x", false, false, 0, "the estimate \"5s\" is not a number of seconds (up to three decimals) or -"},
        {"-- x", false, false, 0, "the estimate \"--\" is not a number of seconds (up to three decimals) or -"},
        {"0.2500 x", false, false, 0,
         "the estimate \"0.2500\" is not a number of seconds (up to three decimals) or -"},
        {".5 x", false, false, 0, "the estimate \".5\" is not a number of seconds (up to three decimals) or -"},
        {"5. x", false, false, 0, "the estimate \"5.\" is not a number of seconds (up to three decimals) or -"},
        {"1.2.3 x", false, false, 0,
         "the estimate \"1.2.3\" is not a number of seconds (up to three decimals) or -"},
        {"31536000.001 x", false, false, 0,
         "the estimate \"31536000.001\" is beyond the ceiling of 31536000 s (a year)"},
        {"9999999999999999 x", false, false, 0,
         "the estimate \"9999999999999999\" is beyond the ceiling of 31536000 s (a year)"},
        {"99999999999999999999999999999999 x", false, false, 0,
         "the estimate \"99999999999999999999999999999999\" is beyond the ceiling of 31536000 s (a year)"},
    };
    for (const Case& c : cases) {
        // A new job, flag and message for each line, so that nothing an earlier line set can make
        // a later one pass.
        BatchJob job;
        bool skip = false;
        std::string what;
        EXPECT_EQ(readJobLine(c.line, false, &job, &skip, &what), c.read) << c.line;
        // Checked for refused lines as well: a line that is wrong must not also be marked as one
        // to skip, or a caller that looks at the flag first would drop it silently.
        EXPECT_EQ(skip, c.skip) << c.line;
        if (!c.read) {
            EXPECT_EQ(what, c.command) << c.line;
        }
        // A skipped line is read but describes no job, so there is no estimate or command to
        // compare.
        if (c.read && !c.skip) {
            EXPECT_EQ(job.estimate, c.estimate) << c.line;
            EXPECT_EQ(job.command, c.command) << c.line;
        }
    }
}

// The processors are a suffix of the first word, so these cases fix where that word ends and which
// part an error quotes. "30x4 make -j4" gives 30000 ms and 4 processors; in "2 x4 true" the blank
// has ended the word, so x4 belongs to the command and the count stays 0.
TEST(BatchParts, JobLinesNameTheirProcessorsAfterTheEstimate) {
    struct Case {
        const char* line;
        std::int64_t estimate;
        int cpus;            // 0: the batch's --cpus
        const char* what;    // what is wrong, or "" when read
    };
    // The range is tried on both sides of each end: 1 and 4096 are taken, 0 and 4097 refused.
    // "ax2" is split at the x and the message quotes only "a", but "x2" has nothing before its x
    // and is quoted whole as a bad estimate.
    const Case cases[] = {
        {"30x4 make -j4", 30000, 4, ""},
        {"-x2 ./server-test", kUnknownEstimate, 2, ""},
        {"0.5x1 true", 500, 1, ""},
        {"5 echo 1x2", 5000, 0, ""},
        {"2x4096 true", 2000, 4096, ""},
        {"2x4097 true", 0, 0, "the processors \"4097\" are not a whole number from 1 to 4096"},
        {"2x0 true", 0, 0, "the processors \"0\" are not a whole number from 1 to 4096"},
        {"2x true", 0, 0, "the processors \"\" are not a whole number from 1 to 4096"},
        {"2x-1 true", 0, 0, "the processors \"-1\" are not a whole number from 1 to 4096"},
        {"x2 true", 0, 0, "the estimate \"x2\" is not a number of seconds (up to three decimals) or -"},
        {"ax2 true", 0, 0, "the estimate \"a\" is not a number of seconds (up to three decimals) or -"},
        {"2 x4 true", 2000, 0, ""},
    };
    for (const Case& c : cases) {
        BatchJob job;
        bool skip = false;
        std::string what;
        // Whether the line should be read follows from the expected message: an empty one means
        // that it is read. The message is then compared in both cases, so a line that is read must
        // leave it empty.
        EXPECT_EQ(readJobLine(c.line, false, &job, &skip, &what), *c.what == '\0') << c.line;
        EXPECT_EQ(what, c.what) << c.line;
        if (*c.what != '\0') continue;
        EXPECT_EQ(job.estimate, c.estimate) << c.line;
        EXPECT_EQ(job.cpus, c.cpus) << c.line;
    }
}

// A round trip: splitShellWords takes the text apart by the shell's quoting, and jobCommandLine
// joins the words again by the rules of a Windows command line. The two quote differently, so the
// last column is often not the first one.
TEST(BatchParts, CommandsSplitAsTheShellSplitsWordsAndComeBackWhole) {
    struct Case {
        const char* text;
        std::vector<std::string> words;  // empty: refused
        const char* line;                // the words as one command line
    };
    const Case cases[] = {
        {"a  b\tc", {"a", "b", "c"}, "a b c"},
        {"'a b' \"c d\"", {"a b", "c d"}, "\"a b\" \"c d\""},
        {"a\\ b 'it''s' \"\\\"q\\\"\" \"\\n\"", {"a b", "its", "\"q\"", "\\n"}, "\"a b\" its \"\\\"q\\\"\" \\n"},
        {"'' x", {"", "x"}, "\"\" x"},
        {"\"a\\\\\" 'b\\'", {"a\\", "b\\"}, "a\\ b\\"},
        {"\"tail \\\\\"", {"tail \\"}, "\"tail \\\\\""},
        {"'open", {}, ""},
        {"\"open", {}, ""},
        {"end\\", {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words;
        std::string what;
        bool split = splitShellWords(c.text, &words, &what);
        // A refused text is marked by an empty word list, so this table cannot hold a text that
        // splits into no words at all.
        EXPECT_EQ(split, !c.words.empty()) << c.text;
        if (!split) continue;
        EXPECT_EQ(words, c.words) << c.text;
        // The job gets its words and no command text, so the line compared below can come only
        // from the split words.
        BatchJob job;
        job.words = words;
        EXPECT_EQ(batch::jobCommandLine(job, true), c.line) << c.text;
    }
}

// Ties keep the input order in both directions, so the descending order is not the ascending one
// reversed. The two 3s at places 0 and 4 come as 0, 4 under type 2, where a reversal would give 4,
// 0. Type 0 leaves the input order as it is.
TEST(BatchParts, EstimatesOrderByPolicyWithTiesInInputOrder) {
    const std::int64_t estimates[] = {3, 1, 2, 1, 3, 0};
    struct Case {
        int type;
        std::vector<int> order;
    };
    const Case cases[] = {{0, {0, 1, 2, 3, 4, 5}}, {1, {5, 1, 3, 2, 0, 4}}, {2, {0, 4, 2, 1, 3, 5}}};
    for (const Case& c : cases) {
        // orderByEstimate writes through a bare pointer, so the vector must have its six places
        // before the call.
        std::vector<int> order(6);
        orderByEstimate(estimates, 6, c.type, order.data());
        EXPECT_EQ(order, c.order) << c.type;
    }
    // Jobs without an estimate count neither in the sum nor in the number divided by: (2 + 7) / 2
    // is 4.5, cut to 4. Counted as zeros they would give 2.
    std::vector<BatchJob> jobs(4);
    jobs[0].estimate = 2;
    jobs[1].estimate = kUnknownEstimate;
    jobs[2].estimate = 7;
    jobs[3].estimate = kUnknownEstimate;
    EXPECT_EQ(meanKnownEstimate(jobs), 4);
    EXPECT_EQ(meanKnownEstimate(std::vector<BatchJob>(2)), 0);
}

// Three ends of a job, each written as one row: an exit, a signal and a start that failed. Exit
// status and signal are separate fields, and the flags `exited` and `signalled` decide which of
// them is filled, not the numbers beside them.
TEST(BatchParts, JoblogRowsAreCsv) {
    JoblogRow exited;
    exited.job = 3;
    exited.estimate = 5250;
    exited.processor = 70;
    exited.start = 1.5;
    exited.end = 2.25;
    exited.exited = true;
    exited.exitStatus = 3;
    exited.command = "echo \"a,b\"";
    // The copy keeps exitStatus 3 on purpose: with `exited` false the field must come out empty.
    // In the same way `unstarted` below keeps signal 15 and must show neither number.
    JoblogRow signalled = exited;
    signalled.exited = false;
    signalled.signalled = true;
    signalled.signal = 15;
    // A negative estimate stands for none and is written as "-", not as a number of seconds.
    signalled.estimate = -1;
    signalled.command = "sleep 9";
    signalled.reason = "timed out after 1 s";
    JoblogRow unstarted = signalled;
    unstarted.signalled = false;
    // A line break in the command puts the field in quotes, so one row can take up several lines
    // of the file. A reader must not split the file at line ends before it has looked at the
    // quotes.
    unstarted.command = "line\nbreak";
    unstarted.reason = "CreateProcess failed on error 2: No such file or directory";
    EXPECT_EQ(std::string(kJoblogHeader), "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason");
    // Times and the estimate are written with three decimals, so 5250 ms is 5.250. Quotes inside a
    // quoted field are doubled, and the comma at the end stands before an empty reason, which
    // keeps the row at nine fields.
    EXPECT_EQ(joblogLine(exited), "3,5.250,70,1.500,2.250,3,,\"echo \"\"a,b\"\"\",");
    EXPECT_EQ(joblogLine(signalled), "3,-,70,1.500,2.250,,15,sleep 9,timed out after 1 s");
    EXPECT_EQ(joblogLine(unstarted),
              "3,-,70,1.500,2.250,,,\"line\nbreak\",CreateProcess failed on error 2: No such file or directory");
    // scheduler-batch's own rows add the start as wall-clock time and the try.
    exited.startEpoch = 1798963200.062;
    exited.attempt = 3;
    // Each longer header begins with the shorter one, so the nine common fields keep their places
    // whichever header a file has.
    EXPECT_EQ(std::string(kWallClockJoblogHeader), std::string(kJoblogHeader) + ",start_epoch_s,try");
    EXPECT_EQ(std::string(kBatchJoblogHeader), std::string(kWallClockJoblogHeader) + ",processors");
    // batchJoblogLine gives 11 fields, up to the try. The twelfth column of kBatchJoblogHeader,
    // the processors, is not part of it and has to be added after it, as the next test does by
    // hand.
    EXPECT_EQ(batchJoblogLine(exited), "3,5.250,70,1.500,2.250,3,,\"echo \"\"a,b\"\"\",,1798963200.062,3");
}

// The header line decides how many fields a row must have and whether one of them is a node. The
// same row is written under six headers, with the fields each one adds, and must read back as the
// same job; the node is empty where the header has no column for it.
TEST(BatchParts, EachHeaderReadsWithItsOwnFields) {
    JoblogRow row;
    row.job = 4;
    row.start = 1;
    row.end = 3.5;
    row.exited = true;
    row.command = "x";
    row.startEpoch = 1798963200.5;
    row.attempt = 2;
    struct Case {
        std::string text;
        const char* node;
    };
    const Case cases[] = {
        {std::string(kJoblogHeader) + "\n" + joblogLine(row) + "\n", ""},
        {std::string(kWallClockJoblogHeader) + "\n" + batchJoblogLine(row) + "\n", ""},
        {std::string(kBatchJoblogHeader) + "\n" + batchJoblogLine(row) + ",\"2,3\"\n", ""},
        {std::string(kClusterNodeJoblogHeader) + "\n" + joblogLine(row) + ",n3\n", "n3"},
        {std::string(kClusterSetJoblogHeader) + "\n" + joblogLine(row) + ",n3,\"4-7,9\"\n", "n3"},
        {std::string(kClusterJoblogHeader) + "\n" + joblogLine(row) + ",n3,\"4-7,9\",1798963200.500,2\n", "n3"},
    };
    for (const Case& c : cases) {
        std::vector<JoblogEntry> entries;
        std::string error;
        ASSERT_TRUE(readJoblogText(c.text, "log", &entries, &error)) << error;
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].job, 4);
        EXPECT_EQ(entries[0].command, "x");
        EXPECT_TRUE(entries[0].succeeded);
        EXPECT_EQ(entries[0].node, c.node);
    }
    // A row keeps to its header's fields.
    std::vector<JoblogEntry> entries;
    std::string error;
    // A row of 9 + 2 fields under the nine-field header. Extra fields are refused and not ignored,
    // since a row that does not fit its header may have its values in the wrong columns.
    EXPECT_FALSE(readJoblogText(std::string(kJoblogHeader) + "\n" + batchJoblogLine(row) + "\n", "log", &entries,
                                &error));
    EXPECT_EQ(error, "log:2: 11 fields, not 9");
    // The reverse: without the processors the row is one field short of its header's 12.
    EXPECT_FALSE(readJoblogText(std::string(kBatchJoblogHeader) + "\n" + batchJoblogLine(row) + "\n", "log", &entries,
                                &error));
    EXPECT_EQ(error, "log:2: 11 fields, not 12");
    EXPECT_FALSE(readJoblogText(std::string(kJoblogHeader) + ",cpus\n" + joblogLine(row) + ",2\n", "log", &entries,
                                &error));
    EXPECT_EQ(error, "log:1: the header is not a joblog's");
    EXPECT_FALSE(readJoblogText(std::string(kClusterJoblogHeader) + "\n" + joblogLine(row) + ",n3\n", "log", &entries,
                                &error));
    EXPECT_EQ(error, "log:2: 10 fields, not 13");
}

// Both readers turn an option's text into a rule, and a second function turns the rule into a
// number for a given batch or job. The tables check the two steps together, with refused texts in
// the same list.
TEST(BatchParts, HaltRulesAndTimeoutsReadAsWritten) {
    struct HaltCase {
        const char* text;
        bool read;
        HaltWhen when;
        bool onSuccess;
        long long thresholdOf10;  // the count that stops a batch of 10 jobs
        long long thresholdOf1;
    };
    // A share is rounded up, so that it never comes to zero jobs: 25% of 10 is 2.5 and stops at 3,
    // and 1% of 10 is 0.1 and stops at 1. A plain count is kept even when the batch is smaller, as
    // 3 is for a batch of one job.
    const HaltCase halts[] = {
        {"now,fail=1", true, HALT_NOW, false, 1, 1},
        {"soon,fail=3", true, HALT_SOON, false, 3, 3},
        {"soon,success=2", true, HALT_SOON, true, 2, 2},
        {"now,fail=25%", true, HALT_NOW, false, 3, 1},
        {"soon,success=100%", true, HALT_SOON, true, 10, 1},
        {"now,fail=1%", true, HALT_NOW, false, 1, 1},
        {"now", false, HALT_NEVER, false, 0, 0},
        {"now,fail", false, HALT_NEVER, false, 0, 0},
        {"now,fail=", false, HALT_NEVER, false, 0, 0},
        {"never,fail=1", false, HALT_NEVER, false, 0, 0},
        {"now,done=1", false, HALT_NEVER, false, 0, 0},
        {"now,fail=0", false, HALT_NEVER, false, 0, 0},
        {"now,fail=101%", false, HALT_NEVER, false, 0, 0},
        {"now,fail=-1", false, HALT_NEVER, false, 0, 0},
        {"now,fail=1x", false, HALT_NEVER, false, 0, 0},
        {"now,fail=1,soon", false, HALT_NEVER, false, 0, 0},
    };
    for (const HaltCase& c : halts) {
        HaltRule rule;
        std::string error;
        EXPECT_EQ(readHaltRule(c.text, &rule, &error), c.read) << c.text;
        // Checked before the refused texts are left out: a refused rule must stay at HALT_NEVER.
        // "now,fail=1,soon" begins as a valid rule and still must not leave HALT_NOW behind.
        EXPECT_EQ(rule.when, c.when) << c.text;
        if (!c.read) continue;
        EXPECT_EQ(rule.onSuccess, c.onSuccess) << c.text;
        EXPECT_EQ(rule.text, c.text);
        EXPECT_EQ(haltThreshold(rule, 10), c.thresholdOf10) << c.text;
        EXPECT_EQ(haltThreshold(rule, 1), c.thresholdOf1) << c.text;
    }
    // One case is a whole command line's worth of --timeout values, read one after another into
    // the same rule. A fixed time and a share may be given together, in either order, but a second
    // value of the same kind is refused.
    struct TimeoutCase {
        std::vector<const char*> values;  // each one --timeout
        bool read;
        std::int64_t withEstimate2s;  // the job's limit in milliseconds, estimate 2 s
        std::int64_t withoutEstimate;
    };
    // With an estimate of 2 s, 200% is 4000 ms; given together with 3 the job gets 3000, and with
    // 0.5 it gets 500. Without an estimate a share has nothing to be a share of, so alone it gives
    // 0, no limit, and beside a fixed time the fixed time holds.
    const TimeoutCase timeouts[] = {
        {{"3"}, true, 3000, 3000},
        {{"1.5"}, true, 1500, 1500},
        {{"0.001"}, true, 1, 1},
        {{"200%"}, true, 4000, 0},
        {{"50%"}, true, 1000, 0},
        {{"200%", "3"}, true, 3000, 3000},
        {{"0.5", "200%"}, true, 500, 500},
        {{"999999999"}, true, 999999999000, 999999999000},
        {{"0"}, false, 0, 0},
        {{"1.0001"}, false, 0, 0},
        {{".5"}, false, 0, 0},
        {{"5s"}, false, 0, 0},
        {{"-1"}, false, 0, 0},
        {{"1000000000"}, false, 0, 0},
        {{"0%"}, false, 0, 0},
        {{"%"}, false, 0, 0},
        {{"1", "2"}, false, 0, 0},
        {{"10%", "20%"}, false, 0, 0},
    };
    for (const TimeoutCase& c : timeouts) {
        TimeoutRule rule;
        std::string error;
        bool read = true;
        // Once a value is refused the later ones are not read, so `error` still tells of the value
        // that failed.
        for (const char* value : c.values) read = read && readTimeoutValue(value, &rule, &error);
        SCOPED_TRACE(c.values[0]);
        EXPECT_EQ(read, c.read) << error;
        if (!c.read) continue;
        EXPECT_EQ(jobTimeout(rule, 2000), c.withEstimate2s);
        EXPECT_EQ(jobTimeout(rule, -1), c.withoutEstimate);
        // A share of a zero estimate is no limit, not an instant end.
        EXPECT_EQ(jobTimeout(rule, 0), c.withoutEstimate);
    }
    TimeoutRule share;
    // 999999% of 999999999000 ms would be about 10^16 ms. The result is held to 999999999000, the
    // longest time that a fixed --timeout can give.
    share.percent = 999999;
    EXPECT_EQ(jobTimeout(share, 999999999000), 999999999000) << "a share beyond the range is held to it";
    // This text drops zeros at the end and a bare decimal point, unlike the joblog's fixed three
    // decimals: 2000 is "2" here and 2.000 there.
    EXPECT_EQ(secondsText(2000), "2");
    EXPECT_EQ(secondsText(1500), "1.5");
    EXPECT_EQ(secondsText(250), "0.25");
    EXPECT_EQ(secondsText(1001), "1.001");
}

// Rows written by joblogLine must come back with the same command, byte for byte, under either
// line end. The commands hold what CSV finds hard: quotes, commas, a bare line feed, a CR LF of
// their own and nothing at all.
TEST(BatchParts, JoblogsAreReadBackAsWrittenOnEitherLineEnd) {
    JoblogRow row;
    row.job = 2;
    row.start = 1.25;
    row.end = 4.5;
    row.exited = true;
    const char* const commands[] = {"plain", "echo \"a,b\" ''", "two\nlines", "cr\r\nlf", ""};
    // The line end between rows and one inside a quoted field are separate matters: "cr\r\nlf"
    // keeps its carriage return also in the file that ends its lines with CR LF.
    for (const char* lineEnd : {"\n", "\r\n"}) {
        std::string text = std::string(kJoblogHeader) + lineEnd;
        for (const char* command : commands) {
            row.command = command;
            text += joblogLine(row) + lineEnd;
        }
        std::vector<JoblogEntry> entries;
        std::string error;
        ASSERT_TRUE(readJoblogText(text, "log", &entries, &error)) << error;
        ASSERT_EQ(entries.size(), 5u);
        int line = 2;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].command, commands[i]);
            EXPECT_EQ(entries[i].line, line);
            EXPECT_EQ(entries[i].job, 2);
            EXPECT_DOUBLE_EQ(entries[i].end - entries[i].start, 3.25);
            EXPECT_TRUE(entries[i].ran && entries[i].succeeded);
            // A line end inside a quoted field is a line of the file too.
            for (const char* c = commands[i]; *c != '\0'; ++c) line += *c == '\n' ? 1 : 0;
            ++line;
        }
    }
    // An empty text is a joblog without rows, not one with a bad header.
    std::vector<JoblogEntry> none;
    std::string error;
    EXPECT_TRUE(readJoblogText("", "log", &none, &error));
    EXPECT_TRUE(none.empty());
}

TEST(BatchParts, MalformedJoblogsAreRefusedAtTheirLine) {
    const std::string header = std::string(kJoblogHeader) + "\n";
    const std::string good = "1,-,0,0.000,1.000,0,,true,\n";
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"job,estimate_s\n", "log:1: the header is not a joblog's"},
        {header + good + "1,-,0,0.000,1.000,0,,true\n", "log:3: 8 fields, not 9"},
        {"not a joblog", "log:1: the last line has no line end"},
        {header + withNul("1,-,0,0.000,1.000,0,,a\0b,\n") + good, "log:2: a NUL byte"},
        {header + good + withNul("1,-,0,0.000,1.000,0,,\"a\nb\0\",\n"), "log:3: a NUL byte"},
        {header + "1,-,0,0.000,1.000,0,,\"a\"b,\n", "log:2: a character after a quoted field's closing quote"},
        {header + "1,-,0,0.000,1.000,0,,a\"b,\n", "log:2: a quote inside an unquoted field"},
        {header + "1,-,0,0.000,1.000,0,,a\rb,\n", "log:2: a carriage return without a line feed"},
        {header + "0,-,0,0.000,1.000,0,,true,\n", "log:2: the job \"0\" is not a job number"},
        {header + good + "x,-,0,0.000,1.000,0,,true,\n", "log:3: the job \"x\" is not a job number"},
        {header + "1,-,0,1e3,1.000,0,,true,\n", "log:2: start_s \"1e3\" is not in seconds"},
        {header + "1,-,0,0.000,-1.000,0,,true,\n", "log:2: end_s \"-1.000\" is not in seconds"},
        {header + "1,-,0,2.000,1.000,0,,true,\n", "log:2: the job ends before it starts"},
        {header + "1,-,0,0.000,99999999999999999999.000,0,,true,\n",
         "log:2: end_s \"99999999999999999999.000\" is beyond the ceiling of 31536000 s (a year)"},
        {header + "1,-,0,31536000.001,31536001.000,0,,true,\n",
         "log:2: start_s \"31536000.001\" is beyond the ceiling of 31536000 s (a year)"},
        {header + "1,-,0,0.000,1.000,zero,,true,\n", "log:2: exit_status \"zero\" is not a number"},
        {header + "1,-,0,0.000,1.000,,0,true,\n", "log:2: signal \"0\" is not a signal's number"},
        {header + "1,-,0,0.000,1.000,0,9,true,\n", "log:2: both an exit status and a signal"},
    };
    for (const Case& c : cases) {
        std::vector<JoblogEntry> entries;
        std::string error;
        // No shape is passed here, and a last line without its line end is then an error. The next
        // test passes one and gets the torn line reported in it instead.
        EXPECT_FALSE(readJoblogText(c.text, "log", &entries, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// A writer stopped by a full disk, a crash or a kill leaves its last row
// short: that row is no row, and what is whole ends before it. A torn line
// anywhere else would be a malformed one (above).
TEST(BatchParts, ALastLineWithoutItsLineEndCountsAsNeverWritten) {
    const std::string header = std::string(kJoblogHeader) + "\n";
    const std::string good = "1,-,0,0.000,1.000,0,,true,\n";
    struct Case {
        std::string text;
        std::size_t rows;
        // The line where the torn row begins, or 0 when the text ends whole.
        int tornLine;
        // How many bytes from the start are whole lines, which is the length a resumed file can be
        // cut back to.
        std::size_t wholeBytes;
    };
    const Case cases[] = {
        {header + good, 1, 0, header.size() + good.size()},
        {header + good + "2,-,0,0.0", 1, 3, header.size() + good.size()},
        {header + good + "2,-,0,0.000,1.000,0,,\"a,\nb", 1, 3, header.size() + good.size()},
        {header + good + good.substr(0, good.size() - 1), 1, 3, header.size() + good.size()},
        {header + "2,-,0,0.000,1.000,0,,true,\r", 0, 2, header.size()},
        {header.substr(0, 7), 0, 1, 0},
        {std::string(kClusterJoblogHeader), 0, 1, 0},
        {std::string(kClusterNodeJoblogHeader), 0, 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<JoblogEntry> entries;
        std::string error;
        JoblogShape shape;
        ASSERT_TRUE(readJoblogText(c.text, "log", &entries, &error, &shape)) << c.text << ": " << error;
        EXPECT_EQ(entries.size(), c.rows) << c.text;
        EXPECT_EQ(shape.tornLine, c.tornLine) << c.text;
        EXPECT_EQ(shape.wholeBytes, c.wholeBytes) << c.text;
    }
}

// The rows --resume leaves out: those of jobs that ended well, and only
// those; a reason (a timeout) or a failed start is no end.
TEST(BatchParts, OnlyAnExitOfStatusZeroWithoutAReasonIsAJobDone) {
    std::string text = std::string(kJoblogHeader) + "\n" +
                       "1,-,0,0.000,1.000,0,,a,\n"
                       "2,-,0,0.000,2.000,0,,b,timed out after 2 s\n"
                       "3,-,0,1.000,1.000,,,c,CreateProcess failed on error 2: No such file or directory\n"
                       "4,-,0,0.000,1.000,1,,d,\n"
                       "5,-,0,0.000,1.000,,15,e,\n";
    std::vector<JoblogEntry> entries;
    std::string error;
    ASSERT_TRUE(readJoblogText(text, "log", &entries, &error)) << error;
    // Six jobs against five rows: f has no row, as if the run had stopped before it, and must stay
    // in the list. The commands a to e are those of rows 1 to 5, so number and command agree.
    std::vector<BatchJob> jobs(6);
    const char* const names[] = {"a", "b", "c", "d", "e", "f"};
    for (std::size_t i = 0; i < jobs.size(); ++i) jobs[i].command = names[i];
    int skipped = 0;
    ASSERT_TRUE(leaveOutSucceeded(entries, "log", "jobs", &jobs, &skipped, &error, nullptr)) << error;
    // Only a is left out. b also exited with 0, but its row has a reason, and c has neither a
    // status nor a signal.
    EXPECT_EQ(skipped, 1);
    std::vector<std::string> left;
    for (const BatchJob& job : jobs) left.push_back(job.command);
    EXPECT_EQ(left, (std::vector<std::string>{"b", "c", "d", "e", "f"}));
}

// Job files read from a file as a user writes them: CR LF or LF, and a NUL
// byte or an endless line refused at its line before any more is read.
TEST(BatchParts, JobFilesAreReadByLineWithinBounds) {
    struct Case {
        std::string text;
        std::vector<std::string> commands;  // when read
        const char* error;                  // when refused
    };
    // The limit counts the whole line without its line end: "1 " and kMaxJobLineBytes - 2 more
    // bytes are exactly the limit and are read, while two bytes more are refused. A last line
    // without a line end is a job here, unlike in a joblog, because a person may well leave it
    // out.
    const Case cases[] = {
        {"1 echo a\r\n\r\n2 echo b\r\n", {"echo a", "echo b"}, ""},
        {"1 echo a\n2 echo b", {"echo a", "echo b"}, ""},
        {withNul("1 echo a\0b\n2 echo second\n"), {}, "jobs:1: a NUL byte"},
        {withNul("1 echo a\n# x\n\0"), {}, "jobs:3: a NUL byte"},
        {"1 " + std::string(kMaxJobLineBytes, 'x') + "\n", {}, "jobs:1: a line longer than 1048576 bytes"},
        {"1 " + std::string(kMaxJobLineBytes - 2, 'x') + "\n", {std::string(kMaxJobLineBytes - 2, 'x')}, ""},
    };
    for (const Case& c : cases) {
        // One case is over a megabyte long, so the trace shows just the first 30 bytes.
        SCOPED_TRACE(c.text.substr(0, 30));
        // tmpfile opens in binary mode, so CR LF and NUL bytes reach the reader as they were
        // written on any system, and the file goes away when it is closed.
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(c.text.data(), 1, c.text.size(), file), c.text.size());
        // Besides going back to the start, this is the step that C requires on one stream between
        // writing and reading.
        std::rewind(file);
        std::vector<BatchJob> jobs;
        std::string error;
        bool read = readJobs(file, "jobs", false, &jobs, &error);
        std::fclose(file);
        EXPECT_EQ(read, *c.error == '\0');
        EXPECT_EQ(error, c.error);
        std::vector<std::string> commands;
        for (const BatchJob& job : jobs) commands.push_back(job.command);
        // After a refusal just the message is compared; what `jobs` holds then is left open.
        if (read) {
            EXPECT_EQ(commands, c.commands);
        }
    }
}

// The joblog as a run holds it, on each system's own lock: a second hold of
// a held file is refused, and given once the first is closed; a resumed
// joblog torn at its end is cut back to its whole rows before the next row.
TEST(BatchParts, AJoblogIsHeldByOneRunAtATimeAndResumedFromItsWholeRows) {
    std::string path = testing::TempDir() + "parts-joblog-" + std::to_string(std::rand()) + ".csv";
    // Clears away a file that an earlier run may have left under the same name, so that the line
    // numbers and row counts below start from an empty joblog.
    std::remove(path.c_str());
    batch::Joblog first;
    ASSERT_EQ(batch::holdJoblog(&first, path, false), batch::JOBLOG_HELD);
    ASSERT_TRUE(batch::startJoblog(&first));
    // Both ways of opening must be refused, a new joblog and a resumed one. The two holds are in
    // one process, so the lock has to belong to the open file: one that belongs to the process,
    // like POSIX record locks, would let the second hold through.
    for (bool append : {false, true}) {
        batch::Joblog second;
        EXPECT_EQ(batch::holdJoblog(&second, path, append), batch::JOBLOG_REFUSED) << append;
        // A refused hold leaves no open file, so `second` needs no closing.
        EXPECT_EQ(second.file, nullptr);
    }
    JoblogRow row;
    row.job = 1;
    row.exited = true;
    row.command = "true";
    batch::writeJoblogRow(&first, row);
    // This also gives up the hold; until then the resumed hold further down would be refused like
    // the ones above.
    ASSERT_TRUE(batch::closeJoblog(&first));

    std::string whole;
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        char buffer[4096];
        // The bytes of the header and the first row, kept to show later that resuming changed
        // nothing before the torn row. The buffer is far larger than these two lines.
        whole.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
        std::fclose(file);
        file = std::fopen(path.c_str(), "ab");
        std::fputs("2,-,0,0.0", file);  // a row that a kill cut short
        std::fclose(file);
    }
    batch::Joblog resumed;
    ASSERT_EQ(batch::holdJoblog(&resumed, path, true), batch::JOBLOG_HELD);
    EXPECT_EQ(resumed.entries.size(), 1u);
    EXPECT_EQ(resumed.shape.tornLine, 3);
    // The order is hold, start, write, close. If the torn bytes were still there when the next row
    // is written, the two would run together into one malformed line.
    ASSERT_TRUE(batch::startJoblog(&resumed));
    row.job = 2;
    batch::writeJoblogRow(&resumed, row);
    ASSERT_TRUE(batch::closeJoblog(&resumed));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[4096];
    std::string after(buffer, std::fread(buffer, 1, sizeof buffer, file));
    std::fclose(file);
    // Removed before the checks on its contents, since a failed ASSERT leaves the test at once and
    // would leave the file behind.
    std::remove(path.c_str());
    // The old bytes must still be the start of the file; the checks after this then show that job
    // 2's row follows them directly, with nothing torn.
    ASSERT_EQ(after.rfind(whole, 0), 0u) << after;
    std::vector<JoblogEntry> entries;
    std::string error;
    JoblogShape shape;
    ASSERT_TRUE(readJoblogText(after, "log", &entries, &error, &shape)) << error;
    EXPECT_EQ(shape.tornLine, 0) << after;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].job, 2);
}

// applyHistory looks jobs up by their command and takes end minus start of the last row that tells
// a runtime. Job numbers do not matter: both rows of a have number 1, and the later one counts.
TEST(BatchParts, HistoryGivesTheLastRuntimeOfEachCommand) {
    std::string text = std::string(kJoblogHeader) + "\n" +
                       "1,-,0,0.000,4.000,0,,a,\n"           // a: 4 s, then 6.6 s below, which counts
                       "2,-,0,0.000,2.400,3,,b,\n"           // b: a failure counts too
                       "3,-,0,1.000,9.000,,15,c,\n"          // c: so does a signal
                       "4,-,0,0.000,0.000,,,d,CreateProcess\n"  // d: a failed start says nothing
                       "1,-,0,10.000,16.6004,0,,a,\n";
    std::vector<JoblogEntry> entries;
    std::string error;
    ASSERT_TRUE(readJoblogText(text, "log", &entries, &error)) << error;
    struct Case {
        bool preferHistory;
        std::vector<std::int64_t> estimates;  // of a, b, c, d, e as written
        std::vector<std::int64_t> expected;
        // How many jobs got their estimate from the history, which applyHistory returns.
        int given;
    };
    const std::int64_t u = kUnknownEstimate;
    // The runtimes are 16.6004 - 10 = 6.6004 s, kept as 6600 ms, then 2400 and 9 - 1 = 8 s.
    // Without preferHistory they fill in just the unknown estimates, so the second case changes b
    // alone. With it they also replace written ones, but d, whose start failed, and e, which has
    // no row, keep their 5000.
    const Case cases[] = {
        {false, {u, u, u, u, u}, {6600, 2400, 8000, u, u}, 3},
        {false, {1000, u, 5000, 5000, 5000}, {1000, 2400, 5000, 5000, 5000}, 1},
        {true, {1000, u, 5000, 5000, 5000}, {6600, 2400, 8000, 5000, 5000}, 3},
    };
    for (const Case& c : cases) {
        std::vector<BatchJob> jobs(5);
        const char* const names[] = {"a", "b", "c", "d", "e"};
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            jobs[i].command = names[i];
            jobs[i].estimate = c.estimates[i];
        }
        EXPECT_EQ(applyHistory(entries, c.preferHistory, &jobs), c.given);
        for (std::size_t i = 0; i < jobs.size(); ++i) EXPECT_EQ(jobs[i].estimate, c.expected[i]) << names[i];
    }
}

TEST(BatchParts, TheStatusLineSaysEndedFailedElapsedAndThePredictedEnd) {
    // The fields are set by hand and nothing works one out from another, so they have to agree:
    // day 3 of the year, counted from 0, is 4 January, and year 127, counted from 1900, is 2027.
    std::tm end = {};
    end.tm_hour = 14;
    end.tm_min = 5;
    end.tm_sec = 9;
    end.tm_year = 127;
    end.tm_yday = 3;
    end.tm_mon = 0;
    end.tm_mday = 4;
    std::tm today = end;
    // The numbers are ended, total and failed, then the elapsed and the predicted seconds: 65 is
    // 1:05 and 125 is 2:05. The end falls on today, so its time stands without a date. The last
    // argument is the terminal's width, and 0 sets no limit.
    EXPECT_EQ(batch::statusLineText(3, 40, 1, 65, 125, end, today, 0),
              "3/40 ended, 1 failed, 1:05 of ~2:05, ends ~14:05:09");
    // One column is left free, so that the cursor never wraps the terminal's line.
    EXPECT_EQ(batch::statusLineText(3, 40, 1, 65, 125, end, today, 12), "3/40 ended,");
    // Past an hour the hours, past a day the days; an end on another day
    // has its date.
    today.tm_yday = 2;
    // 3725 s is 1 h, 2 min and 5 s; 90000 s is one day of 86400 s and one hour more.
    EXPECT_EQ(batch::statusLineText(0, 2, 0, 3725, 90000, end, today, 0),
              "0/2 ended, 0 failed, 1:02:05 of ~1d 1:00:00, ends ~2027-01-04 14:05:09");
    // The day of the year is the same again and only the year differs, so a comparison of the days
    // alone would leave out the date.
    today.tm_yday = 3;
    today.tm_year = 126;
    EXPECT_EQ(batch::statusLineText(0, 2, 0, 0, 31536000, end, today, 0),
              "0/2 ended, 0 failed, 0:00 of ~365d 0:00:00, ends ~2027-01-04 14:05:09");
}

}  // namespace
