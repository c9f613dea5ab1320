// The joblog: a CSV row for each job as it ends, each written whole in one
// write, so that a run killed midway keeps the rows of every job that had
// ended, and at most its last row torn. The run holds the file for itself
// from before its first job to its end, by an advisory lock: a second run
// on the same joblog is refused before it starts anything.
#ifndef BATCH_JOBLOG_H
#define BATCH_JOBLOG_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/joblog_history.h"
#include "core/joblog_row.h"

namespace batch {

struct Joblog {
    std::FILE* file = nullptr;  // null: no joblog
    std::string path;
    bool disk = false;          // a file on a disk, locked and cut; not a device or a pipe
    bool append = false;        // --resume: the rows go after those it holds
    std::vector<JoblogEntry> entries;  // with `append`, its rows as found
    JoblogShape shape;          // with `append`, what else was found
    std::uint64_t length = 0;   // of what the file holds whole, once started
    bool failed = false;        // a write failed and was reported
    // Rows carry the start's wall-clock time and the try's number: false
    // only when appending to a joblog whose header is from before them, so
    // that each file's rows keep its header's fields.
    bool wallClock = true;
    // The rows have the processors column: false only when appending to a
    // joblog written before it, whose rows keep the header's columns.
    bool withProcessors = true;
};

enum JoblogHold {
    JOBLOG_HELD,
    JOBLOG_REFUSED,  // in use by another run, or malformed: said, status 2
    JOBLOG_FAILED,   // a system call failed: said, status 1
};

// Opens the joblog at `path`, changing nothing in it, and takes its lock;
// with `append` (--resume) reads its rows, which must be scheduler-batch's.
JoblogHold holdJoblog(Joblog* joblog, const std::string& path, bool append);

// Readies the held joblog for rows, once nothing can stop the run any more:
// with `append`, a last row torn short is cut off; otherwise what the file
// held is emptied. The header is written to an empty one. False with the
// failure reported.
bool startJoblog(Joblog* joblog);

// Writes one row in one write; a failure is reported once, the file cut back
// to its whole rows, and the joblog written no further.
void writeJoblogRow(Joblog* joblog, const JoblogRow& row);

// Closes the joblog, which ends the lock; false when any write failed.
bool closeJoblog(Joblog* joblog);

}  // namespace batch

#endif
