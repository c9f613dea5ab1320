// What an earlier run's joblog tells a later one: the time each command took
// (the estimates of --history) and the jobs that have ended well (the jobs
// --resume leaves out). The joblog is read whole and strictly as CSV, so that
// a malformed one stops the batch before any job starts.
#ifndef CORE_JOBLOG_HISTORY_H
#define CORE_JOBLOG_HISTORY_H

#include <cstdio>
#include <string>
#include <vector>

#include "core/job_file.h"

// The joblog's header rows, without their line ends. scheduler-batch's own
// has three more fields: each try's start as wall-clock time, the try's
// number and the job's processor set; joblogs with the first header, or with
// the second (before the set), were written before these, and still read.
// scheduler-cluster's has the node's name as one more field, then the job's
// processor set, the try's start as wall-clock time and the try's number;
// its joblogs of the forms before (without the last two, or the last three)
// still read.
extern const char kJoblogHeader[];
extern const char kWallClockJoblogHeader[];
extern const char kBatchJoblogHeader[];
extern const char kClusterJoblogHeader[];
extern const char kClusterSetJoblogHeader[];
extern const char kClusterNodeJoblogHeader[];

// Whether `header` is one of scheduler-cluster's.
bool isClusterJoblogHeader(const std::string& header);

struct JoblogEntry {
    int line = 0;  // of the row's first line in the file, from 1
    int job = 0;
    std::string command;
    int processor = 0;
    double start = 0;  // seconds from its run's start
    double end = 0;
    // The job ran to an end of its own, by an exit or a signal; a start that
    // failed has neither, and its times say nothing of the command.
    bool ran = false;
    bool succeeded = false;  // exit status 0, and no reason given for a failure (a timeout)
    std::string node;        // where it ran, in scheduler-cluster's joblog; empty in scheduler-batch's
};

// The most a joblog may hold: a run of a hundred thousand jobs writes a
// few megabytes.
constexpr std::size_t kMaxJoblogBytes = std::size_t{256} * 1024 * 1024;

// What a reading learned of the joblog besides its rows.
struct JoblogShape {
    std::string header;  // as found, the fields joined by commas; empty for an empty joblog
    // The line of a last row (or header) cut short, without its line end, as
    // a writer stopped by a full disk, a crash or a kill leaves it; 0: none.
    // It counts as never written.
    int tornLine = 0;
    std::size_t wholeBytes = 0;  // the length of the text before that row: what is whole
};

// Reads the joblog's text: a header row (any of the five above) with the joblog's fields, then one
// row a job, each field as RFC 4180 has it (quoted when it holds a comma, a
// quote or a line end, with each quote doubled), lines ended by CR LF or LF.
// An empty text has no rows. A last line that ends before its line end is
// no row, and `shape` (when given) says where it is. False with `error` set
// to "NAME:LINE: what is wrong" for the first line that breaks these rules;
// a NUL byte is one.
bool readJoblogText(const std::string& text, const char* name, std::vector<JoblogEntry>* entries,
                    std::string* error, JoblogShape* shape = nullptr);

// Reads the joblog file `input` whole as readJoblogText does; false with
// `error` set also when it cannot be read or holds more than
// kMaxJoblogBytes, which is found before more is read.
bool readJoblogFile(std::FILE* input, const char* name, std::vector<JoblogEntry>* entries, std::string* error,
                    JoblogShape* shape = nullptr);

// Gives each job whose command has a row that ran the runtime of the last
// such row, to the millisecond, rounded to the nearest: in place of `-`, and
// in place of a written estimate too with `preferHistory`. Returns how many
// estimates it gave.
int applyHistory(const std::vector<JoblogEntry>& entries, bool preferHistory, std::vector<BatchJob>* jobs);

// Leaves out of `jobs` (numbered from 1 in file order) each job that has a
// row of exit status 0 and no reason in `entries`, and counts them in `skipped`. False,
// with `error` naming the row, when a row's job is not in the list or has
// another command there: the job file has changed since the joblog, and its
// numbers no longer name the same jobs.
// With `changed` (else null), a failed row whose job has another command in
// the list is no error: the job runs again as the list writes it, and
// `changed` gets its number and the row's line, once a job.
struct ChangedCommand {
    int job = 0;
    int line = 0;  // of its first such row
};
bool leaveOutSucceeded(const std::vector<JoblogEntry>& entries, const std::string& joblogName,
                       const std::string& listName, std::vector<BatchJob>* jobs, int* skipped, std::string* error,
                       std::vector<ChangedCommand>* changed);

#endif
