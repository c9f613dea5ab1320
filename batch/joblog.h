// The joblog: a CSV row for each job as it ends, written and flushed at once,
// so that a run killed midway keeps the rows of every job that had ended.
#ifndef BATCH_JOBLOG_H
#define BATCH_JOBLOG_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/joblog_history.h"
#include "core/joblog_row.h"

namespace batch {

struct Joblog {
    std::FILE* file = nullptr;  // null: no joblog
    bool failed = false;        // a write failed and was reported
};

// Opens the joblog at `path` and writes its header; with `append`, opens it
// to write after its rows, and writes the header only when it is empty or
// new. False with the failure reported.
bool openJoblog(Joblog* joblog, const char* path, bool append);

// Writes and flushes one row; a failure is reported once and the joblog is
// written no further.
void writeJoblogRow(Joblog* joblog, const JoblogRow& row);

// Closes the joblog; false when any write failed.
bool closeJoblog(Joblog* joblog);

}  // namespace batch

#endif
