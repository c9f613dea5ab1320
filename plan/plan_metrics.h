// What a planned run of a job list comes to, in the figures a reader uses to
// compare policies. Every job of a batch is there from the run's start, at
// time 0, so a job's completion time is its end and its waiting time is its
// start.
#ifndef PLAN_PLAN_METRICS_H
#define PLAN_PLAN_METRICS_H

#include <cstdint>

#include "core/dispatch_model.h"

namespace plan {

struct PlanMetrics {
    // The latest end of any job, in the durations' unit: when the last processor falls
    // free. 0 when no job takes any time.
    std::int64_t makespan;
    // The sum of the jobs' ends divided by the number of jobs.
    double meanCompletion;
    // The sum of the jobs' starts divided by the number of jobs.
    double meanWaiting;
    // 100 times the sum of the positive durations divided by the makespan
    // times the number of processors planned for, idle ones included: the
    // share of processor time in the makespan that jobs use. 0 when the
    // makespan is 0, since no processor time passes.
    double busyPercent;
    // No plan of these jobs on these processors ends sooner: the longest
    // job, or the positive durations' sum (each times its processors)
    // spread evenly over the processors
    // and rounded up to a whole second where every duration is a whole
    // number of seconds (every end is one then), else to a whole unit,
    // whichever is longer. The same for
    // every policy.
    std::int64_t lowerBound;
};

// The makespan as a multiple of the lower bound: 1 for a plan that could
// not end sooner. 1 as well when both are 0.
double boundRatio(const PlanMetrics& metrics);

// The figures of `plan` (entry i for `jobs[i]`, as planJobs fills it) for
// `jobCount` jobs (at least 1) on `processorCount` processors (at least 1),
// durations in units of which `unitsPerSecond` make a second; `widths`
// (entry i for jobs[i]) the processors of each, or null for one each.
PlanMetrics measurePlan(const std::int64_t* jobs, const PlannedJob* plan, int jobCount, int processorCount,
                        int unitsPerSecond, const int* widths = nullptr);

}  // namespace plan

#endif
