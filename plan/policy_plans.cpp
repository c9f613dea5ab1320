#include "plan/policy_plans.h"

#include <cstdio>

#include "core/command_line.h"
#include "core/ordering.h"
#include "dispatch/standard_output.h"

namespace plan {

void planEveryPolicy(const std::int32_t* jobs, int jobCount, int processorCount, PolicyPlan* plans) {
    for (int type = 0; type < kPolicyCount; ++type) {
        PolicyPlan& policy = plans[type];
        policy.scheduleType = type;
        policy.processorCount = processorCount;
        policy.jobs.assign(jobs, jobs + jobCount);
        orderJobs(policy.jobs.data(), jobCount, type);
        policy.plan.resize(static_cast<std::size_t>(jobCount));
        planJobs(policy.jobs.data(), jobCount, processorCount, policy.plan.data());
        policy.metrics = measurePlan(policy.jobs.data(), policy.plan.data(), jobCount, processorCount);
    }
}

int firstTiedChoice(const PolicyPlan& policy) {
    // The first fill goes by slot order, whatever the ends.
    int count = static_cast<int>(policy.jobs.size());
    std::vector<std::int64_t> freeAt(static_cast<std::size_t>(policy.processorCount), 0);
    for (int i = 0; i < count; ++i) {
        const PlannedJob& job = policy.plan[static_cast<std::size_t>(i)];
        if (i >= policy.processorCount) {
            int together = 0;
            for (std::int64_t at : freeAt) together += at == job.start ? 1 : 0;
            if (together > 1) return i;
        }
        freeAt[static_cast<std::size_t>(job.slot)] = job.end;
    }
    return -1;
}

bool finishesFirst(const PolicyPlan* plans, int type) {
    for (int other = 0; other < kPolicyCount; ++other) {
        if (plans[other].metrics.makespan < plans[type].metrics.makespan) return false;
    }
    return true;
}

void printPlanTable(const PolicyPlan* plans, std::FILE* out) {
    printOutput(out, "%-22s  %10s  %17s  %14s  %6s\n", "policy", "makespan s", "mean completion s",
                "mean waiting s", "busy %");
    for (int type = 0; type < kPolicyCount; ++type) {
        const PlanMetrics& m = plans[type].metrics;
        printOutput(out, "%-22s  %10lld  %17.2f  %14.2f  %6.1f\n", scheduleTypeName(type),
                    static_cast<long long>(m.makespan), m.meanCompletion, m.meanWaiting, m.busyPercent);
    }
    // "a", "a and b", "a, b and c".
    int count = 0;
    for (int type = 0; type < kPolicyCount; ++type) count += finishesFirst(plans, type) ? 1 : 0;
    printOutput(out, "finishes first:");
    int named = 0;
    for (int type = 0; type < kPolicyCount; ++type) {
        if (!finishesFirst(plans, type)) continue;
        const char* separator = named == 0 ? " " : (named == count - 1 ? " and " : ", ");
        printOutput(out, "%s%s", separator, scheduleTypeName(type));
        ++named;
    }
    for (int type = 0; type < kPolicyCount; ++type) {
        if (!finishesFirst(plans, type)) continue;
        printOutput(out, ", %lld s\n", static_cast<long long>(plans[type].metrics.makespan));
        break;
    }
    flushOutput(out);
}

}  // namespace plan
