// One run of scheduler-plan --joblog: the run read from its joblog, and,
// with --jobs, the list planned on the run's lanes under the run's policy;
// the table that holds them side by side, the chart and the trace.
#ifndef PLAN_JOBLOG_SEQUENCE_H
#define PLAN_JOBLOG_SEQUENCE_H

#include <string>

#include "plan/job_file_plan.h"
#include "plan/plan_request.h"
#include "plan/run_log.h"

namespace plan {

// What a run came to, in the figures the plans have.
struct RunFigures {
    double makespan;     // the latest end
    double busyPercent;  // the jobs' time over the makespan on every lane
    double lowerBound;   // the plan's, or with no plan that of the jobs' measured times
    int failed;          // failed, timed out or not started
    int timedOut;
};

// The policy whose order the run's starts follow best: the one for which
// most pairs of jobs next to each other in its dispatch order started in
// that order; the lowest schedule type of those that tie.
int runPolicy(const RunLog& log, const JobFilePlan& plan);

// The run's figures; `plan` null for none, else the plan of the policy
// the run followed, whose lower bound they take.
RunFigures runFigures(const RunLog& log, const PolicyPlan* plan);

// The chart: the plan of policy `type` above the run on one time axis, the
// plan left out for a null `plan`.
std::string runChart(const RunLog& log, const char* name, const JobFilePlan* plan, int type);

// Runs scheduler-plan for `request`, whose joblogPath is set; returns 0, 1
// for a failure reported, 2 for a joblog or list that is wrong, said with
// its line.
int runJoblogPlan(const PlanRequest& request);

}  // namespace plan

#endif
