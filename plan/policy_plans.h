// A job list planned under each of the three policies, and the table that
// compares them.
#ifndef PLAN_POLICY_PLANS_H
#define PLAN_POLICY_PLANS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/dispatch_model.h"
#include "plan/plan_metrics.h"

namespace plan {

constexpr int kPolicyCount = 3;

struct PolicyPlan {
    int scheduleType;
    int processorCount;              // planned for
    std::vector<std::int64_t> jobs;  // durations, in the policy's dispatch order
    // The durations' unit: 1 for the job program's whole seconds, 1000 for
    // a job list's milliseconds. Every time of the plan is in it.
    int unitsPerSecond = 1;
    // Every duration, and so every time of the plan, is a whole number of
    // seconds, which its texts then give without decimals.
    bool wholeSeconds = true;
    std::vector<PlannedJob> plan;    // entry i for jobs[i]
    PlanMetrics metrics;
    // Jobs of more than one processor: entry i for jobs[i], its processors
    // and the slots it was planned on, ascending (plan[i].slot the first).
    // Empty where every job has one, on plan[i].slot.
    std::vector<int> widths;
    std::vector<std::vector<int>> sets;
};

// Plans `jobs` (command-line order, at least 1) on `processorCount`
// processors (at least 1) under schedule types 0, 1 and 2, into plans[0..2].
void planEveryPolicy(const std::int32_t* jobs, int jobCount, int processorCount, PolicyPlan* plans);

// The first job (from 0) given to its processor by a tie: another processor
// was planned to fall free in the same second. A real run decides such a
// choice by which of the jobs really ends first. -1 when there is none.
int firstTiedChoice(const PolicyPlan& policy);

// Whether plans[type] has the smallest makespan of the three; ties all are.
bool finishesFirst(const PolicyPlan* plans, int type);

// Writes on `out` one row per policy (its words, makespan, mean completion,
// mean waiting, busy per cent) under a heading, then a line naming the
// policies that finish first.
void printPlanTable(const PolicyPlan* plans, std::FILE* out);

// `value`, a time of `policy` in its unit, as the plan's texts write it.
std::string planSeconds(const PolicyPlan& policy, std::int64_t value);

}  // namespace plan

#endif
