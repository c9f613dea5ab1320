// The jobs of scheduler-batch's command line: COMMAND and its groups of
// values, each `::::` file read whole before any job starts.
#ifndef BATCH_COMMAND_JOBS_H
#define BATCH_COMMAND_JOBS_H

#include <vector>

#include "batch/batch_options.h"
#include "core/job_file.h"

namespace batch {

// Fills `jobs` from options.commandArguments. False with the failure said
// in one line: a group that is unclosed or empty, a values file that cannot
// be read or holds a NUL byte, a replacement string that is not known.
bool readCommandJobs(const BatchOptions& options, std::vector<BatchJob>* jobs);

}  // namespace batch

#endif
