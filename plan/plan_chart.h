// The Gantt chart of a planned job list: one panel per policy, one row per
// processor, one bar per job, on one time axis in seconds; a measured run,
// when there is one, in a panel of its own under its policy's.
#ifndef PLAN_PLAN_CHART_H
#define PLAN_PLAN_CHART_H

#include <cstdint>
#include <string>

#include "plan/plan_run.h"
#include "plan/policy_plans.h"

namespace plan {

// The chart as an SVG document. Row k stands for slot k, the processor with
// mask slotMasks[k], and is labelled with it as the launch lines print it.
// `measured` is null when nothing was run.
std::string planChart(const PolicyPlan* plans, const std::int32_t* slotMasks, int slotCount,
                      const MeasuredRun* measured);

}  // namespace plan

#endif
