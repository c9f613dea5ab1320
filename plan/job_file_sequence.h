// One run of scheduler-plan --jobs: the list and its history read, the
// plans, the table, the chart and the CSV, and the batch's run when --run
// asks for one.
#ifndef PLAN_JOB_FILE_SEQUENCE_H
#define PLAN_JOB_FILE_SEQUENCE_H

#include "plan/plan_request.h"

namespace plan {

// Runs scheduler-plan for `request`, whose jobFile is set, and returns its
// exit status: scheduler-batch's with --run, else 0; 1 for a failure
// reported; 2 for a list or a joblog that is wrong, said with its line.
int runJobFilePlan(const PlanRequest& request);

}  // namespace plan

#endif
