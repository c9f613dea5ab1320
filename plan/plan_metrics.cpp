#include "plan/plan_metrics.h"

#include <algorithm>

#include "core/numbers.h"

namespace plan {

PlanMetrics measurePlan(const std::int64_t* jobs, const PlannedJob* plan, int jobCount, int processorCount,
                        int unitsPerSecond, const int* widths) {
    // Ends reach a job's longest duration times the number of jobs, so
    // their sum can pass the 64-bit range: the sums of ends and starts are
    // kept as doubles. Durations alone are summed exactly, up to INT64_MAX.
    std::int64_t makespan = 0;
    std::int64_t busy = 0;
    std::int64_t longest = 0;
    bool wholeSeconds = true;
    double ends = 0;
    double starts = 0;
    for (int i = 0; i < jobCount; ++i) {
        makespan = std::max(makespan, plan[i].end);
        std::int64_t duration = std::max<std::int64_t>(jobs[i], 0);
        int width = widths == nullptr ? 1 : widths[i];
        for (int k = 0; k < width; ++k) busy = addCapped(busy, duration);
        longest = std::max(longest, jobs[i]);
        wholeSeconds = wholeSeconds && jobs[i] % unitsPerSecond == 0;
        ends += static_cast<double>(plan[i].end);
        starts += static_cast<double>(plan[i].start);
    }
    std::int64_t spread = busy / processorCount + (busy % processorCount != 0 ? 1 : 0);
    if (wholeSeconds && spread % unitsPerSecond != 0) {
        spread = addCapped(spread - spread % unitsPerSecond, unitsPerSecond);
    }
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
