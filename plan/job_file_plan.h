// scheduler-plan --jobs: the job list of scheduler-batch planned under each
// policy, on the processors scheduler-batch would use, with each job's
// number and command; and with --run, scheduler-batch's run of it held
// against its plan.
#ifndef PLAN_JOB_FILE_PLAN_H
#define PLAN_JOB_FILE_PLAN_H

#include <string>
#include <vector>

#include "core/job_file.h"
#include "core/processor_topology.h"
#include "plan/lane_chart.h"
#include "plan/policy_plans.h"

namespace plan {

struct JobFilePlan {
    std::vector<BatchJob> jobs;  // in the list's order, each with its processors settled
    std::vector<int> processors;  // slot k is processor processors[k]
    PolicyPlan plans[kPolicyCount];
    // order[type][i]: the index into `jobs` of plans[type].jobs[i], the
    // policy's i-th job in dispatch order.
    std::vector<int> order[kPolicyCount];
    int historyEstimates = 0;  // how many estimates --history gave
};

// A job's measured run, from scheduler-batch's joblog.
struct MeasuredJob {
    bool ran = false;  // it has a row
    int processor = 0;
    std::vector<int> processors;  // its whole set, the first `processor`
    double start = 0;  // seconds from the batch's start
    double end = 0;
    BarMark mark = BAR_ENDED_WELL;  // how it ended
};

// Plans `jobs` (the list's order, estimates final, each job's processors
// settled and within the set) on `processors` under each policy, as
// scheduler-batch orders them: an unknown estimate as the mean of the known
// ones. Where a job needs more than one processor, as scheduler-batch
// dispatches them then: the sets chosen on `places` (entry k for slot k),
// a job without an estimate never started early, and with `backfill` a
// later job started while the next waits where it cannot delay it.
void planJobList(const std::vector<BatchJob>& jobs, const std::vector<int>& processors,
                 const std::vector<ProcessorPlace>& places, bool backfill, JobFilePlan* plan);

// The same with the processors' places by number, and backfilling.
void planJobList(const std::vector<BatchJob>& jobs, const std::vector<int>& processors, JobFilePlan* plan);

// The plans as CSV: a header, then for each policy in schedule-type order
// its jobs in dispatch order, with their number, command, estimate,
// processor and planned times; with `measured` (else null, entry i for job
// i + 1) the rows of policy `measuredType` have the measured times too.
std::string jobFileCsv(const JobFilePlan& plan, const std::vector<MeasuredJob>* measured, int measuredType);

// A command cut to `most` characters, "..." in place of the rest.
std::string shortCommand(const std::string& command, std::size_t most);

}  // namespace plan

#endif
