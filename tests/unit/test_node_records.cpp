// The records a node's batch writes for scheduler-cluster, and its share:
// what one writes the other reads back, and nothing else passes for them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/node_records.h"

namespace {

// Every job of a share, read as a batch reads them, one at a time.
bool readShare(std::FILE* input, bool splitWords, std::vector<BatchJob>* jobs, std::string* error) {
    int line = 0;
    for (;;) {
        // A new job for each call, so that the words or cpus of the previous one cannot linger in
        // the next.
        BatchJob job;
        bool ended = false;
        // On a malformed line the jobs read before it stay in `jobs`, and `error` says what was
        // wrong and on which line.
        if (!readShareJob(input, splitWords, &line, &job, &ended, error)) return false;
        // The end of the stream is a successful call with `ended` set. It is checked before the
        // push, so that the end adds no job of its own.
        if (ended) return true;
        jobs->push_back(job);
    }
}

// 32 lowercase hexadecimal digits, the form isRecordToken accepts. The lines in
// NoOtherLinePassesForOne spell the same digits out, so a change here has to be made there too, or
// those lines would be refused for their token alone.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// `text` as a stream to read from.
std::FILE* streamOf(const std::string& text) {
    // The temporary file goes away when it is closed, so the caller owes an fclose. Null means
    // that none could be made, which callers assert against before reading.
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) return nullptr;
    std::fwrite(text.data(), 1, text.size(), stream);
    // A stream just written stands at its end. The rewind takes it back to the start, and C also
    // requires such a repositioning between writing and reading.
    std::rewind(stream);
    return stream;
}

// The line a reader sees: the record without its two line ends.
std::string lineOf(const std::string& text) { return text.substr(1, text.size() - 2); }

TEST(NodeRecords, EachKindReadsBackAsWritten) {
    // The base row: the others are copies of it that change only what their own case is about.
    JoblogRow exited;
    exited.job = 12;
    exited.processor = 3;
    exited.start = 1.5;
    exited.end = 4.25;
    exited.exited = true;
    exited.exitStatus = 7;
    // The copy keeps exitStatus 7 although `exited` becomes false. A record carries the status
    // only of a job that exited, so the comparison below expects 0 to be read here.
    JoblogRow signalled = exited;
    signalled.exited = false;
    signalled.signalled = true;
    signalled.signal = 9;
    signalled.reason = "timed out after 3 s";
    JoblogRow retried = signalled;
    // Only the row for RECORD_TRIED sets an attempt. The other rows keep the default, and must
    // read back with that same default.
    retried.attempt = 3;
    JoblogRow failedStart = exited;
    failedStart.exited = false;
    // A line end inside the reason would split the record in two, so it is read back as a blank:
    // "error 2:\nNo such file" becomes "error 2: No such file".
    failedStart.reason = "CreateProcess failed on error 2:\nNo such file";
    // A job of several processors: its set where the processor stands.
    JoblogRow wide = exited;
    // The first processor of the set "4-7,12". The record holds the set alone in that place, and
    // the reader has to give back both the set and this first number.
    wide.processor = 4;
    wide.processors = "4-7,12";
    struct Case {
        RecordKind kind;
        JoblogRow row;
        std::string reasonRead;
    };
    const Case cases[] = {
        {RECORD_BEGIN, JoblogRow(), ""},
        {RECORD_TEXT, JoblogRow(), ""},
        {RECORD_START, exited, ""},
        {RECORD_END, exited, ""},
        {RECORD_END, signalled, "timed out after 3 s"},
        {RECORD_END, failedStart, "CreateProcess failed on error 2: No such file"},
        {RECORD_START, wide, ""},
        {RECORD_END, wide, ""},
        {RECORD_TRIED, retried, "timed out after 3 s"},
    };
    for (const Case& c : cases) {
        NodeRecord record;
        record.kind = c.kind;
        record.row = c.row;
        // Slots and text are filled in for each kind, but are compared only for RECORD_BEGIN and
        // RECORD_TEXT, the kinds that carry them.
        record.slots = 20;
        // The explicit length keeps the bytes after the embedded null: 18 characters as written,
        // and the literal's closing null as the 19th. The backslash followed by a plain n must
        // come back as those two characters and not as a line end.
        record.text = std::string("a\\n line\nand\r\0more", 19);
        std::string text = formatRecord(kToken, record);
        // With a line end in front, the token stands at the start of a line even where the output
        // before it stopped in the middle of one.
        ASSERT_EQ(text.front(), '\n');
        ASSERT_EQ(text.back(), '\n');
        std::string line = lineOf(text);
        ASSERT_EQ(line.find('\n'), std::string::npos) << text;
        NodeRecord read;
        ASSERT_TRUE(readRecord(line, kToken, &read)) << line;
        EXPECT_EQ(read.kind, c.kind) << line;
        if (c.kind == RECORD_BEGIN) {
            EXPECT_EQ(read.slots, 20) << line;
        }
        if (c.kind == RECORD_TEXT) {
            EXPECT_EQ(read.text, record.text) << line;
        }
        // These two kinds carry no row, so there is nothing further to compare.
        if (c.kind == RECORD_BEGIN || c.kind == RECORD_TEXT) continue;
        EXPECT_EQ(read.row.job, c.row.job) << line;
        EXPECT_EQ(read.row.processor, c.row.processor) << line;
        // A row without a set is written with its single processor, and the reader fills the set
        // from that: processor 3 reads back as "3".
        EXPECT_EQ(read.row.processors, c.row.processors.empty() ? "3" : c.row.processors) << line;
        EXPECT_DOUBLE_EQ(read.row.start, c.row.start) << line;
        if (c.kind == RECORD_START) continue;
        EXPECT_DOUBLE_EQ(read.row.end, c.row.end) << line;
        EXPECT_EQ(read.row.exited, c.row.exited) << line;
        EXPECT_EQ(read.row.exitStatus, c.row.exited ? c.row.exitStatus : 0) << line;
        EXPECT_EQ(read.row.signalled, c.row.signalled) << line;
        EXPECT_EQ(read.row.signal, c.row.signal) << line;
        EXPECT_EQ(read.row.reason, c.reasonRead) << line;
        EXPECT_EQ(read.row.attempt, c.row.attempt) << line;
    }
}

TEST(NodeRecords, NoOtherLinePassesForOne) {
    // The token of the first refused record below, which is tried again under this token at the
    // end.
    const std::string other = "fedcba9876543210fedcba9876543210";
    const char* const lines[] = {
        "",
        "a job's own line",
        "fedcba9876543210fedcba9876543210 start 1 0 0.000",  // another run's token
        "0123456789abcdef0123456789abcdefx start 1 0 0.000",  // the token as the start of a longer word
        " 0123456789abcdef0123456789abcdef start 1 0 0.000",  // not at the line's start
        "0123456789abcdef0123456789abcdef",
        "0123456789abcdef0123456789abcdef begin now",
        "0123456789abcdef0123456789abcdef begin",
        "0123456789abcdef0123456789abcdef begin 0",
        "0123456789abcdef0123456789abcdef text a\\tb",  // an escape that is none of the three
        "0123456789abcdef0123456789abcdef text ends in \\",
        "0123456789abcdef0123456789abcdef launch 1 0 0.000",
        "0123456789abcdef0123456789abcdef start 0 0 0.000",   // no job 0
        "0123456789abcdef0123456789abcdef start 1 -1 0.000",
        "0123456789abcdef0123456789abcdef start 1 0 soon",
        "0123456789abcdef0123456789abcdef start 1 4-2 0.000",  // a set that is none
        "0123456789abcdef0123456789abcdef start 1 4,,5 0.000",
        "0123456789abcdef0123456789abcdef start 1 65536 0.000",
        "0123456789abcdef0123456789abcdef start 1 0 0.000 extra",
        "0123456789abcdef0123456789abcdef end 1 0 0.000 1.000 0",
        "0123456789abcdef0123456789abcdef end 1 0 0.000 1.000 zero - 1 ",
        "0123456789abcdef0123456789abcdef end 1 0 0.000 1.000 - 256 1 ",
        "0123456789abcdef0123456789abcdef end 1 0 0.000 1.000 - 9 forged",  // no try's number
        "0123456789abcdef0123456789abcdef end 1 0 0.000 1.000 0 - 0 ",      // no try 0
        "0123456789abcdef0123456789abcdef tried 1 0 0.000 1.000 1 - ",
    };
    for (const char* line : lines) {
        NodeRecord record;
        EXPECT_FALSE(readRecord(line, kToken, &record)) << line;
    }
    NodeRecord record;
    // The counterpart to the refusals: the line refused under kToken is read under its own token,
    // so it was the token that decided and not the line's form.
    EXPECT_TRUE(readRecord("fedcba9876543210fedcba9876543210 start 1 0 0.000", other, &record));
}

// The jobs' standard error goes in records no longer than their bound,
// each one line, that give back every byte in order, however many of them
// need escapes.
TEST(NodeRecords, TextRecordsCarryAnyBytesWithinTheBound) {
    std::string bytes;
    // Multiples of 7 become line ends and the remaining multiples of 11 backslashes, so 77 gives a
    // line end. That makes 715 and 390 of the 5000 bytes; the rest run through the byte values,
    // null included.
    for (int i = 0; i < 5000; ++i) bytes.push_back(static_cast<char>(i % 7 == 0 ? '\n' : i % 11 == 0 ? '\\' : i % 256));
    std::string back;
    std::vector<std::string> records = textRecords(kToken, bytes.data(), bytes.size());
    // Several records are needed for the test to mean anything: only then do the bound and the
    // joining across records come into play.
    ASSERT_GT(records.size(), 5u);
    for (const std::string& text : records) {
        // The bound holds for the whole record as written, with its token, escapes and both line
        // ends, not for the bytes it carries.
        ASSERT_LE(text.size(), kMostRecordBytes);
        std::string line = lineOf(text);
        ASSERT_EQ(line.find('\n'), std::string::npos);
        NodeRecord read;
        ASSERT_TRUE(readRecord(line, kToken, &read)) << line;
        ASSERT_EQ(read.kind, RECORD_TEXT);
        // Joined in the order returned. An escape cut between two records would already have
        // failed above, since a text ending in a lone backslash is refused.
        back += read.text;
    }
    EXPECT_EQ(back, bytes);
}

TEST(NodeRecords, TheTokenIsLongAndHexadecimal) {
    EXPECT_TRUE(isRecordToken(kToken.c_str()));
    EXPECT_FALSE(isRecordToken(nullptr));
    EXPECT_FALSE(isRecordToken("0123456789abcdef"));                    // short
    EXPECT_FALSE(isRecordToken("0123456789ABCDEF0123456789ABCDEF"));    // not as written
    // Only the last character is wrong, so the check has to reach the end of the token.
    EXPECT_FALSE(isRecordToken("0123456789abcdef0123456789abcdeg"));
}

// A share keeps each job's number from the whole file, and its command as
// written; a malformed line is named by its line in the share.
TEST(NodeRecords, AShareKeepsTheNumbersOfTheFile) {
    BatchJob known;
    known.number = 7;
    // Estimates are held in thousandths of a second: 30250 is written as 30.250 in the share.
    known.estimate = 30250;
    known.command = "echo \"a b\"  c";
    BatchJob unknown;
    unknown.number = 12;
    unknown.command = "true";
    BatchJob wide = known;
    wide.number = 9;
    // A processor count follows the estimate after an x, as in 30.250x4. `known` sets none, so its
    // line has no such suffix and reads back as 0.
    wide.cpus = 4;
    BatchJob wideUnknown = unknown;
    wideUnknown.number = 13;
    // A count of 1 is still written, as -x1, because it differs from the 0 of a job that names no
    // count.
    wideUnknown.cpus = 1;
    std::string text = shareLine(known) + shareLine(unknown) + shareLine(wide) + shareLine(wideUnknown);
    EXPECT_EQ(text, "7 30.250 echo \"a b\"  c\n12 - true\n9 30.250x4 echo \"a b\"  c\n13 -x1 true\n");
    std::FILE* input = streamOf(text);
    ASSERT_NE(input, nullptr);
    std::vector<BatchJob> jobs;
    std::string error;
    ASSERT_TRUE(readShare(input, true, &jobs, &error)) << error;
    std::fclose(input);
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].cpus, 0);
    EXPECT_EQ(jobs[2].number, 9);
    EXPECT_EQ(jobs[2].estimate, 30250);
    EXPECT_EQ(jobs[2].cpus, 4);
    EXPECT_EQ(jobs[3].estimate, kUnknownEstimate);
    EXPECT_EQ(jobs[3].cpus, 1);
    EXPECT_EQ(jobs[0].number, 7);
    EXPECT_EQ(jobs[0].estimate, 30250);
    EXPECT_EQ(jobs[0].command, known.command);
    // Splitting takes the quotes away and treats the two blanks as one gap, while `command` keeps
    // both as they were written.
    EXPECT_EQ(jobs[0].words, (std::vector<std::string>{"echo", "a b", "c"}));
    EXPECT_EQ(jobs[1].number, 12);
    EXPECT_EQ(jobs[1].estimate, kUnknownEstimate);

    struct Case {
        std::string text;
        std::string error;
    };
    // The first share has a good job in front of the bad line, which shows that lines are counted
    // from the top of the share. The dash before the colon stands where a file's name would.
    const Case cases[] = {
        {"1 1 true\nx 1 true\n", "-:2: no job number in front"},
        {"1 y true\n", "-:1: the estimate \"y\" is not a number of seconds (up to three decimals) or -"},
        {"4 1\n", "-:1: no command after the estimate"},
        {"5 \n", "-:1: an empty job"},
    };
    for (const Case& c : cases) {
        std::FILE* bad = streamOf(c.text);
        ASSERT_NE(bad, nullptr);
        std::vector<BatchJob> none;
        std::string wrong;
        EXPECT_FALSE(readShare(bad, false, &none, &wrong)) << c.text;
        EXPECT_EQ(wrong, c.error) << c.text;
        std::fclose(bad);
    }
}

}  // namespace
