// What every chart of plans has, whatever its jobs are: a panel per policy
// titled with its figures, on one time axis, and a measured run's panel
// right under the plan of its policy, with that plan's lower bound.
#ifndef PLAN_POLICY_CHART_H
#define PLAN_POLICY_CHART_H

#include <cstddef>
#include <string>

#include "plan/lane_chart.h"
#include "plan/policy_plans.h"

namespace plan {

// The panel of plans[type], without its bars: its id (planned-T), its
// title with the makespan, the ratio to the lower bound and whether it
// finishes first, and both lines in seconds.
LanePanel plannedPanelOf(const PolicyPlan* plans, int type);

// The panel of a run under `policy`, without its bars: its id (measured-T),
// its title with the measured makespan and its ratio to the plan's lower
// bound, and both lines.
LanePanel measuredPanelOf(const PolicyPlan& policy, double makespan);

// The chart's first line: how many jobs (followed by `listed` where it is
// not empty) on how many processors, and the run's policy when there is one
// (measuredType, else -1).
std::string planChartHeading(std::size_t jobCount, std::size_t processorCount, const std::string& listed,
                             int measuredType);

// Stacks `planned` (kPolicyCount panels, by schedule type) in the chart,
// and `measured`, when not null, under the panel of policy measuredType.
void stackPolicyPanels(LanePanel* planned, LanePanel* measured, int measuredType, LaneChart* chart);

}  // namespace plan

#endif
