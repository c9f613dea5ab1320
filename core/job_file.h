// The job list of scheduler-batch and of scheduler-plan --jobs: one job a
// line, `ESTIMATE COMMAND` or `ESTIMATExK COMMAND` for a job of K processors,
// read whole before any job starts, so that a
// malformed line stops the batch before it has done anything.
#ifndef CORE_JOB_FILE_H
#define CORE_JOB_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr std::int64_t kUnknownEstimate = -1;

// The longest estimate, and the longest runtime a joblog may give: a year,
// in milliseconds. A line beyond it is refused rather than cut down, and
// sums over many jobs are taken with addCapped, so that no figure made of
// estimates can overflow.
constexpr std::int64_t kEstimateCeiling = std::int64_t{365} * 24 * 3600 * 1000;

// The longest line a job file may hold, its line end left out: a command
// that long is far beyond what a system takes as one command line.
constexpr std::size_t kMaxJobLineBytes = 1024 * 1024;

// The most processors one job may ask for: more than any machine's set.
constexpr int kMaxJobCpus = 4096;

struct BatchJob {
    int number = 0;  // its position among the jobs, from 1
    int line = 0;    // its line in the input, from 1
    std::int64_t estimate = kUnknownEstimate;  // milliseconds, at most kEstimateCeiling; kUnknownEstimate for `-`
    int cpus = 0;  // the processors it runs on, from `ESTIMATExK`; 0: the batch's --cpus
    std::string command;  // the rest of the line, as written
    std::vector<std::string> words;  // the command split as the shell splits words (without the shell only)
    std::string values;  // of a job made from groups of values: its values, a space between; empty otherwise
};

// Reads every job from `input`, named `name` in messages. Blank lines and
// lines whose first non-blank is `#` are skipped. With `splitWords` each
// command is also split into words. A line may end in LF or CR LF. On a
// malformed line, sets `error` to "NAME:LINE: what is wrong" and returns
// false; a NUL byte or a line longer than kMaxJobLineBytes is one, found
// before more of the input is read.
bool readJobs(std::FILE* input, const char* name, bool splitWords, std::vector<BatchJob>* jobs, std::string* error);

// Reads one line's job; false with `what` set when it is malformed. A blank
// or comment line gives true with `skip` set.
bool readJobLine(const std::string& line, bool splitWords, BatchJob* job, bool* skip, std::string* what);

// Splits `text` into words as a POSIX shell does, quotes included: blanks
// separate words; a backslash keeps the character after it; single quotes
// keep everything up to the next; double quotes keep everything but a
// backslash before one of " \ $ `. No expansion is made. False with `what`
// set for an unclosed quote or a backslash at the end.
bool splitShellWords(const std::string& text, std::vector<std::string>* words, std::string* what);

// The estimate unknown ones are ordered by: the mean of the known ones, or 0
// when none is known.
std::int64_t meanKnownEstimate(const std::vector<BatchJob>& jobs);

// Reads an estimate as a job line writes it: `-`, or seconds with up to
// three decimals (`2`, `0.25`), at most kEstimateCeiling. False with `what`
// set otherwise.
bool readEstimate(const std::string& word, std::int64_t* milliseconds, std::string* what);

// Milliseconds as seconds: whole ones as a whole number ("2"), others with
// three decimals ("0.250", "1.005"); "-" for kUnknownEstimate.
std::string estimateText(std::int64_t milliseconds);

#endif
