// What scheduler-batch loads before its first job starts, on the tools' one
// loader: its job list, the estimates of --history and the jobs --resume
// leaves out.
#ifndef BATCH_BATCH_HISTORY_H
#define BATCH_BATCH_HISTORY_H

#include <vector>

#include "batch/batch_options.h"
#include "batch/joblog.h"
#include "core/job_file.h"
#include "tools/job_list.h"

namespace batch {

// Where the batch's jobs come from: the job file or standard input, or the
// command form; the list of a node's batch comes from its share instead.
tools::JobListSource jobListSource(const BatchOptions& options);

// Gives the jobs the runtimes of --history's joblog, or of --learn's, which
// is `held`; `given` says how many.
// The rows of `held`, the run's own joblog, are taken when --history names
// that file. False with the failure said on standard error: a joblog that
// cannot be read, one that another run is writing, or the FILE:LINE of its
// first malformed line.
bool takeHistory(const BatchOptions& options, const Joblog& held, std::vector<BatchJob>* jobs, int* given);

// Leaves out of `jobs` each one that the rows of --resume's joblog, held in
// `held`, have a row of status 0 for, matched by number and command;
// `skipped` says how many. A row whose job is not in the list or has another
// command there means the list has changed since the joblog was written, and
// its jobs' numbers no longer name the same commands: false with the row's
// FILE:LINE said, as for a malformed joblog.
bool leaveOutEnded(const BatchOptions& options, const Joblog& held, std::vector<BatchJob>* jobs, int* skipped);

}  // namespace batch

#endif
