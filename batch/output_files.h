// The files scheduler-batch writes held against those it reads, before it
// writes any: no job's output or joblog may be written over the job file or
// a joblog it reads, and the joblog may not lie in the --results folder,
// whose files the jobs write. --resume appends to the joblog it reads, and
// only that overlap is meant.
#ifndef BATCH_OUTPUT_FILES_H
#define BATCH_OUTPUT_FILES_H

#include <vector>

#include "batch/batch_options.h"
#include "core/job_file.h"

namespace batch {

// False with the clash said in one line.
bool refuseOverwrites(const BatchOptions& options, const std::vector<BatchJob>& jobs);

}  // namespace batch

#endif
