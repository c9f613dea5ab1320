// One run of scheduler-plan --jobs: the list and its history read, the
// plans, the table, the chart and the CSV, and the batch's run when --run
// asks for one.
#ifndef PLAN_JOB_FILE_SEQUENCE_H
#define PLAN_JOB_FILE_SEQUENCE_H

#include <vector>

#include "core/job_file.h"
#include "plan/plan_request.h"

namespace plan {

// Runs scheduler-plan for `request`, whose jobFile is set, and returns its
// exit status: scheduler-batch's with --run, else 0; 1 for a failure
// reported; 2 for a list or a joblog that is wrong, said with its line.
int runJobFilePlan(const PlanRequest& request);

// Reads the list from `path` ("-": standard input) and, with `history`, the
// estimates of an earlier run, `given` of them. False with the failure said.
bool readJobList(const char* path, const char* history, std::vector<BatchJob>* jobs, int* given);

// Holds the chart, the CSV and the trace against the files read (the job
// file, the joblogs of --history and --joblog) before any is written; false
// with a clash said in one line. The scratch joblog of a run is held
// against them by scheduler-batch itself.
bool refuseOverwrites(const PlanRequest& request);

}  // namespace plan

#endif
