// scheduler-plan --jobs FILE --run: scheduler-batch run on the list, found
// beside scheduler-plan, with a joblog in a temporary place, and its run
// held against the plan job by job.
#ifndef PLAN_JOB_FILE_RUN_H
#define PLAN_JOB_FILE_RUN_H

#include <cstdio>
#include <vector>

#include "plan/job_file_plan.h"
#include "plan/plan_request.h"
#include "plan/run_log.h"

namespace plan {

// Each job's measured run by its number, entry i for job i + 1 of
// `jobCount`: the last row the joblog has of it, or none.
std::vector<MeasuredJob> measuredJobs(const RunLog& log, std::size_t jobCount);

// Runs scheduler-batch with --run's schedule type on the list (and the
// history, so that it orders the jobs as the plan did), its standard output
// passed through to `out`; then writes on `out` each job's planned and
// measured processor, start and end, and both makespans. `measured` gets
// entry i for job i + 1, `log` the run as its joblog has it, `status`
// scheduler-batch's exit status. False, with
// the failure said, when it could not be started or its joblog read. An
// interrupt while it runs is passed on to it; once the batch has ended, its
// scratch joblog is removed, and the interrupt is set in `interrupt` (0:
// none), with false, for the caller to end by.
bool runBatchAgainstPlan(const PlanRequest& request, const JobFilePlan& plan, std::FILE* out,
                         std::vector<MeasuredJob>* measured, RunLog* log, int* status, int* interrupt);

}  // namespace plan

#endif
