// The chart of a job list's plans, and of its run under one of them: a
// lane per processor, named by its number, so that any processor of the
// affinity set has one, and on each bar its job's number, with the command
// in its tooltip.
#ifndef PLAN_JOB_FILE_CHART_H
#define PLAN_JOB_FILE_CHART_H

#include <string>
#include <vector>

#include "plan/job_file_plan.h"
#include "plan/lane_chart.h"

namespace plan {

// The plans as an SVG Gantt chart: a panel per policy, a lane per
// processor, a bar per job labelled with its number where it fits, whose
// tooltip gives its number and a short form of its command, and in each
// panel a dashed line at the makespan and a dotted one at the lower bound.
// With `measured` (else null, entry i for job i + 1), the run under policy
// `measuredType` in a panel of its own under that policy's plan.
std::string jobFileChart(const JobFilePlan& plan, const std::vector<MeasuredJob>* measured, int measuredType);

// The plan of policy `type` as a chart's panel, in seconds: a bar per job
// on its slot's lane (on each lane of a job of several processors), each
// with its command.
LanePanel plannedPanel(const JobFilePlan& plan, int type);

}  // namespace plan

#endif
