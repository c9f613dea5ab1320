#include "plan/plan_metrics.h"

#include <algorithm>

namespace plan {

PlanMetrics measurePlan(const std::int32_t* jobs, const PlannedJob* plan, int jobCount, int processorCount) {
    // Ends reach about 2^31 times the number of jobs, so their sum can pass
    // the 64-bit range: the sums of ends and starts are kept as doubles.
    // Durations alone sum to at most 2^31 per job and stay exact.
    std::int64_t makespan = 0;
    std::int64_t busy = 0;
    std::int64_t longest = 0;
    double ends = 0;
    double starts = 0;
    for (int i = 0; i < jobCount; ++i) {
        makespan = std::max(makespan, plan[i].end);
        busy += std::max<std::int32_t>(jobs[i], 0);
        longest = std::max<std::int64_t>(longest, jobs[i]);
        ends += static_cast<double>(plan[i].end);
        starts += static_cast<double>(plan[i].start);
    }
    std::int64_t spread = (busy + processorCount - 1) / processorCount;
    PlanMetrics metrics{makespan, ends / jobCount, starts / jobCount, 0.0, std::max(longest, spread)};
    if (makespan > 0) {
        metrics.busyPercent =
            100.0 * static_cast<double>(busy) / (static_cast<double>(makespan) * processorCount);
    }
    return metrics;
}

double boundRatio(const PlanMetrics& metrics) {
    if (metrics.lowerBound == 0) return 1.0;
    return static_cast<double>(metrics.makespan) / static_cast<double>(metrics.lowerBound);
}

}  // namespace plan
