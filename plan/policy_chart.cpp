/*
 * Prepares what surrounds the bars of a policy chart: panel ids, titles, makespans, lower bounds
 * and the heading. The two panel builders turn a plan's times from its own unit into seconds and
 * leave the bars to the caller. Once those are in, stackPolicyPanels moves the finished panels
 * into the chart in schedule type order.
 */
#include "plan/policy_chart.h"

#include <utility>

#include "core/command_line.h"
#include "core/counted.h"
#include "plan/seconds_text.h"
#include "plan/svg_text.h"

namespace plan {

namespace {

// The cast comes before the division, so fractions survive: 1500 at 1000 units per second gives
// 1.5.
double inSeconds(const PolicyPlan& policy, std::int64_t value) {
    return static_cast<double>(value) / policy.unitsPerSecond;
}

}  // namespace

LanePanel plannedPanelOf(const PolicyPlan* plans, int type) {
    const PolicyPlan& policy = plans[type];
    LanePanel panel;
    panel.id = "planned-" + std::to_string(type);
    panel.title = std::string(scheduleTypeName(type)) + ", planned: makespan " +
                  planSeconds(policy, policy.metrics.makespan) + " s";
    appendFormatted(&panel.title, ", %.2f x bound", boundRatio(policy.metrics));
    // Policies that tie for the smallest makespan each get these words.
    if (finishesFirst(plans, type)) panel.title += ", finishes first";
    panel.makespan = inSeconds(policy, policy.metrics.makespan);
    panel.lowerBound = inSeconds(policy, policy.metrics.lowerBound);
    panel.wholeSeconds = policy.wholeSeconds;
    return panel;
}

LanePanel measuredPanelOf(const PolicyPlan& policy, double makespan) {
    LanePanel panel;
    panel.id = "measured-" + std::to_string(policy.scheduleType);
    panel.makespan = makespan;
    panel.lowerBound = inSeconds(policy, policy.metrics.lowerBound);
    panel.title = std::string(scheduleTypeName(policy.scheduleType)) + ", measured: makespan " + secondsText(makespan) +
                  " s";
    // A lower bound of 0 would divide by zero, so the ratio is then given as 1.0; otherwise 12.5 s
    // against a bound of 10 s reads 1.25.
    appendFormatted(&panel.title, ", %.2f x bound", panel.lowerBound > 0 ? makespan / panel.lowerBound : 1.0);
    return panel;
}

std::string planChartHeading(std::size_t jobCount, std::size_t processorCount, const std::string& listed,
                             int measuredType) {
    std::string heading = counted(static_cast<long long>(jobCount), "job");
    if (!listed.empty()) heading += " (" + listed + ")";
    heading += " on " + counted(static_cast<long long>(processorCount), "processor") + ", planned under each policy";
    if (measuredType >= 0) heading += std::string(", and the run of ") + scheduleTypeName(measuredType);
    return heading;
}

// The panels are moved from, so the caller must not read them afterwards. With measuredType 1 the
// order is planned 0, planned 1, measured, planned 2.
void stackPolicyPanels(LanePanel* planned, LanePanel* measured, int measuredType, LaneChart* chart) {
    for (int type = 0; type < kPolicyCount; ++type) {
        chart->panels.push_back(std::move(planned[type]));
        if (measured != nullptr && type == measuredType) chart->panels.push_back(std::move(*measured));
    }
}

}  // namespace plan
