// The parts of scheduler-batch that need no process: reading a job line,
// splitting a command as the shell does, writing it back as a command line,
// the order of the estimates, and the joblog's CSV.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/job_file.h"
#include "batch/job_start.h"
#include "batch/joblog.h"
#include "batch/status_line.h"
#include "core/command_quoting.h"
#include "core/ordering.h"

namespace {

TEST(BatchParts, JobLinesAreReadOrRefusedWithWhatIsWrong) {
    struct Case {
        const char* line;
        bool read;
        bool skip;
        std::int64_t estimate;
        const char* command;  // or what is wrong
    };
    const Case cases[] = {
        {"5 sleep 5", true, false, 5, "sleep 5"},
        {"  -\techo a  b \t", true, false, batch::kUnknownEstimate, "echo a  b"},
        {"0 x", true, false, 0, "x"},
        {"", true, true, 0, ""},
        {" \t ", true, true, 0, ""},
        {"  # 5 a comment", true, true, 0, ""},
        {"5", false, false, 0, "no command after the estimate"},
        {"+5 x", false, false, 0, "the estimate \"+5\" is not a whole number of seconds or -"},
        {"5s x", false, false, 0, "the estimate \"5s\" is not a whole number of seconds or -"},
        {"-- x", false, false, 0, "the estimate \"--\" is not a whole number of seconds or -"},
        {"9999999999999999 x", false, false, 0,
         "the estimate \"9999999999999999\" is not a whole number of seconds or -"},
    };
    for (const Case& c : cases) {
        batch::BatchJob job;
        bool skip = false;
        std::string what;
        EXPECT_EQ(batch::readJobLine(c.line, false, &job, &skip, &what), c.read) << c.line;
        EXPECT_EQ(skip, c.skip) << c.line;
        if (!c.read) {
            EXPECT_EQ(what, c.command) << c.line;
        }
        if (c.read && !c.skip) {
            EXPECT_EQ(job.estimate, c.estimate) << c.line;
            EXPECT_EQ(job.command, c.command) << c.line;
        }
    }
}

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
        bool split = batch::splitShellWords(c.text, &words, &what);
        EXPECT_EQ(split, !c.words.empty()) << c.text;
        if (!split) continue;
        EXPECT_EQ(words, c.words) << c.text;
        batch::BatchJob job;
        job.words = words;
        EXPECT_EQ(batch::jobCommandLine(job, true), c.line) << c.text;
    }
}

TEST(BatchParts, EstimatesOrderByPolicyWithTiesInInputOrder) {
    const std::int64_t estimates[] = {3, 1, 2, 1, 3, 0};
    struct Case {
        int type;
        std::vector<int> order;
    };
    const Case cases[] = {{0, {0, 1, 2, 3, 4, 5}}, {1, {5, 1, 3, 2, 0, 4}}, {2, {0, 4, 2, 1, 3, 5}}};
    for (const Case& c : cases) {
        std::vector<int> order(6);
        orderByEstimate(estimates, 6, c.type, order.data());
        EXPECT_EQ(order, c.order) << c.type;
    }
    std::vector<batch::BatchJob> jobs(4);
    jobs[0].estimate = 2;
    jobs[1].estimate = batch::kUnknownEstimate;
    jobs[2].estimate = 7;
    jobs[3].estimate = batch::kUnknownEstimate;
    EXPECT_EQ(batch::meanKnownEstimate(jobs), 4);
    EXPECT_EQ(batch::meanKnownEstimate(std::vector<batch::BatchJob>(2)), 0);
}

TEST(BatchParts, JoblogRowsAreCsv) {
    batch::JoblogRow exited;
    exited.job = 3;
    exited.estimate = 5;
    exited.processor = 70;
    exited.start = 1.5;
    exited.end = 2.25;
    exited.exited = true;
    exited.exitStatus = 3;
    exited.command = "echo \"a,b\"";
    batch::JoblogRow signalled = exited;
    signalled.exited = false;
    signalled.signalled = true;
    signalled.signal = 15;
    signalled.estimate = -1;
    signalled.command = "sleep 9";
    signalled.reason = "timed out after 1 s";
    batch::JoblogRow unstarted = signalled;
    unstarted.signalled = false;
    unstarted.command = "line\nbreak";
    unstarted.reason = "CreateProcess failed on error 2: No such file or directory";
    EXPECT_EQ(std::string(batch::kJoblogHeader), "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason");
    EXPECT_EQ(batch::joblogLine(exited), "3,5,70,1.500,2.250,3,,\"echo \"\"a,b\"\"\",");
    EXPECT_EQ(batch::joblogLine(signalled), "3,-,70,1.500,2.250,,15,sleep 9,timed out after 1 s");
    EXPECT_EQ(batch::joblogLine(unstarted),
              "3,-,70,1.500,2.250,,,\"line\nbreak\",CreateProcess failed on error 2: No such file or directory");
}

TEST(BatchParts, TheStatusLineSaysEndedFailedElapsedAndThePredictedEnd) {
    std::tm end = {};
    end.tm_hour = 14;
    end.tm_min = 5;
    end.tm_sec = 9;
    EXPECT_EQ(batch::statusLineText(3, 40, 1, 65, 125, end, 0), "3/40 ended, 1 failed, 1:05 of ~2:05, ends ~14:05:09");
    // One column is left free, so that the cursor never wraps the terminal's line.
    EXPECT_EQ(batch::statusLineText(3, 40, 1, 65, 125, end, 12), "3/40 ended,");
}

}  // namespace
