// The chart of a job list's plans, and of its run under one of them: a
// lane per processor, named by its number, so that any processor of the
// affinity set has one, and on each bar its job's number, with the command
// in its tooltip.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/command_line.h"
#include "plan/job_file_plan.h"
#include "plan/lane_chart.h"
#include "plan/svg_text.h"

namespace plan {

namespace {

// The plan's times, in its own unit, in seconds.
double inSeconds(const PolicyPlan& policy, std::int64_t value) {
    return static_cast<double>(value) / policy.unitsPerSecond;
}

}  // namespace

LanePanel plannedPanel(const JobFilePlan& plan, int type) {
    const PolicyPlan& policy = plan.plans[type];
    LanePanel panel;
    panel.id = "planned-" + std::to_string(type);
    panel.title = std::string(scheduleTypeName(type)) + ", planned: makespan " +
                  secondsText(policy.metrics.makespan, policy.unitsPerSecond) + " s";
    appendFormatted(&panel.title, ", %.2f x bound", boundRatio(policy.metrics));
    panel.makespan = inSeconds(policy, policy.metrics.makespan);
    panel.lowerBound = inSeconds(policy, policy.metrics.lowerBound);
    for (std::size_t i = 0; i < policy.jobs.size(); ++i) {
        const PlannedJob& planned = policy.plan[i];
        const BatchJob& job = plan.jobs[static_cast<std::size_t>(plan.order[type][i])];
        // A job of several processors has a bar on each of their lanes.
        std::vector<int> lanes = policy.sets.empty() ? std::vector<int>{planned.slot} : policy.sets[i];
        for (int lane : lanes) {
            panel.bars.push_back(LaneBar{lane, job.number, inSeconds(policy, planned.start),
                                         inSeconds(policy, planned.end), BAR_ENDED_WELL, &job.command});
        }
    }
    return panel;
}

namespace {

// A measured job on a processor the plan has no lane for is left out.
LanePanel measuredPanel(const JobFilePlan& plan, int type, const std::vector<MeasuredJob>& measured) {
    LanePanel panel;
    panel.id = "measured-" + std::to_string(type);
    double makespan = 0;
    for (std::size_t i = 0; i < measured.size() && i < plan.jobs.size(); ++i) {
        const MeasuredJob& run = measured[i];
        if (!run.ran) continue;
        // A job of several processors has a bar on each of their lanes.
        std::vector<int> set = run.processors.empty() ? std::vector<int>{run.processor} : run.processors;
        for (int processor : set) {
            auto lane = std::find(plan.processors.begin(), plan.processors.end(), processor);
            if (lane == plan.processors.end()) continue;
            makespan = std::max(makespan, run.end);
            panel.bars.push_back(LaneBar{static_cast<int>(lane - plan.processors.begin()), plan.jobs[i].number,
                                         run.start, run.end, run.mark, &plan.jobs[i].command});
        }
    }
    const PolicyPlan& policy = plan.plans[type];
    panel.lowerBound = inSeconds(policy, policy.metrics.lowerBound);
    appendFormatted(&panel.title, "%s, measured: makespan %.2f s, %.2f x bound", scheduleTypeName(type), makespan,
                    panel.lowerBound > 0 ? makespan / panel.lowerBound : 1.0);
    panel.makespan = makespan;
    return panel;
}

}  // namespace

std::string jobFileChart(const JobFilePlan& plan, const std::vector<MeasuredJob>* measured, int measuredType) {
    LaneChart chart;
    appendFormatted(&chart.heading, "%zu job%s on %zu processor%s, planned under each policy", plan.jobs.size(),
                    plan.jobs.size() == 1 ? "" : "s", plan.processors.size(), plan.processors.size() == 1 ? "" : "s");
    if (measured != nullptr) {
        chart.heading += std::string(", and the run of ") + scheduleTypeName(measuredType);
    }
    for (int processor : plan.processors) chart.lanes.push_back("cpu " + std::to_string(processor));
    for (int type = 0; type < kPolicyCount; ++type) {
        chart.panels.push_back(plannedPanel(plan, type));
        if (measured != nullptr && type == measuredType) chart.panels.push_back(measuredPanel(plan, type, *measured));
    }
    return laneChart(chart);
}

}  // namespace plan
