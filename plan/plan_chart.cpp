#include "plan/plan_chart.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "plan/lane_chart.h"
#include "plan/policy_chart.h"

namespace plan {

namespace {

// Each duration's colour turn: its rank among the distinct durations, from
// 1, so that a duration has the same colour in every panel and durations
// close in size differ.
int colourOf(std::int32_t seconds, const std::vector<std::int32_t>& distinct) {
    return static_cast<int>(std::lower_bound(distinct.begin(), distinct.end(), seconds) - distinct.begin()) + 1;
}

LaneBar durationBar(int slot, double start, double end, std::int32_t seconds, const std::vector<std::int32_t>& distinct) {
    return LaneBar{slot, static_cast<int>(seconds), start, end, BAR_ENDED_WELL, nullptr, colourOf(seconds, distinct)};
}

LanePanel plannedPanel(const PolicyPlan* plans, int type, const std::vector<std::int32_t>& distinct) {
    const PolicyPlan& policy = plans[type];
    LanePanel panel = plannedPanelOf(plans, type);
    for (std::size_t i = 0; i < policy.jobs.size(); ++i) {
        const PlannedJob& job = policy.plan[i];
        // The job program's durations, each a 32-bit number of seconds.
        panel.bars.push_back(durationBar(job.slot, static_cast<double>(job.start), static_cast<double>(job.end),
                                         static_cast<std::int32_t>(policy.jobs[i]), distinct));
    }
    return panel;
}

// A measured job is drawn from its launch line's arrival for its duration:
// the scheduler reports starts only, and the job program runs for exactly
// its duration. A launch on a processor outside the slots is left out.
LanePanel measuredPanel(const PolicyPlan& policy, const MeasuredRun& run, const std::int32_t* slotMasks,
                        int slotCount, const std::vector<std::int32_t>& distinct) {
    LanePanel panel = measuredPanelOf(policy, run.end);
    for (const MeasuredLaunch& launch : run.launches) {
        const std::int32_t* slot = std::find(slotMasks, slotMasks + slotCount, launch.mask);
        if (slot == slotMasks + slotCount) continue;
        double end = launch.at + std::max<std::int32_t>(launch.seconds, 0);
        panel.bars.push_back(durationBar(static_cast<int>(slot - slotMasks), launch.at, end, launch.seconds, distinct));
    }
    return panel;
}

// The durations themselves, while they fit on the heading's line.
std::string listedDurations(const PolicyPlan& any) {
    std::string listed;
    if (any.jobs.size() > 16) return listed;
    for (std::int64_t seconds : any.jobs) listed += (listed.empty() ? "" : " ") + std::to_string(seconds);
    return listed;
}

}  // namespace

std::string planChart(const PolicyPlan* plans, const std::int32_t* slotMasks, int slotCount,
                      const MeasuredRun* measured) {
    std::vector<std::int32_t> distinct;
    for (std::int64_t seconds : plans[0].jobs) distinct.push_back(static_cast<std::int32_t>(seconds));
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    int measuredType = measured != nullptr ? measured->scheduleType : -1;
    LaneChart chart;
    chart.barNumber = BAR_NUMBER_IS_DURATION;
    // plans[0] is in command-line order, which the heading lists.
    chart.heading = planChartHeading(plans[0].jobs.size(), static_cast<std::size_t>(slotCount),
                                     listedDurations(plans[0]), measuredType);
    for (int slot = 0; slot < slotCount; ++slot) {
        // As the launch lines print a slot's mask.
        char mask[16];
        std::snprintf(mask, sizeof mask, "%#6.4x", static_cast<unsigned>(slotMasks[slot]));
        chart.lanes.push_back(mask);
    }
    LanePanel planned[kPolicyCount];
    for (int type = 0; type < kPolicyCount; ++type) planned[type] = plannedPanel(plans, type, distinct);
    LanePanel run;
    if (measured != nullptr) run = measuredPanel(plans[measuredType], *measured, slotMasks, slotCount, distinct);
    stackPolicyPanels(planned, measured != nullptr ? &run : nullptr, measuredType, &chart);
    return laneChart(chart);
}

}  // namespace plan
