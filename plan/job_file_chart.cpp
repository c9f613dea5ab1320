#include "plan/job_file_chart.h"

#include <algorithm>

#include "plan/policy_chart.h"

namespace plan {

namespace {

// The plan's times, in its own unit, in seconds.
double inSeconds(const PolicyPlan& policy, std::int64_t value) {
    return static_cast<double>(value) / policy.unitsPerSecond;
}

// A measured job on a processor the plan has no lane for is left out.
LanePanel measuredPanel(const JobFilePlan& plan, int type, const std::vector<MeasuredJob>& measured) {
    std::vector<LaneBar> bars;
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
            bars.push_back(LaneBar{static_cast<int>(lane - plan.processors.begin()), plan.jobs[i].number, run.start,
                                   run.end, run.mark, &plan.jobs[i].command});
        }
    }
    LanePanel panel = measuredPanelOf(plan.plans[type], makespan);
    panel.bars = std::move(bars);
    return panel;
}

}  // namespace

LanePanel plannedPanel(const JobFilePlan& plan, int type) {
    const PolicyPlan& policy = plan.plans[type];
    LanePanel panel = plannedPanelOf(plan.plans, type);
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

std::string jobFileChart(const JobFilePlan& plan, const std::vector<MeasuredJob>* measured, int measuredType) {
    LaneChart chart;
    chart.heading = planChartHeading(plan.jobs.size(), plan.processors.size(), "", measured != nullptr ? measuredType : -1);
    for (int processor : plan.processors) chart.lanes.push_back("cpu " + std::to_string(processor));
    LanePanel planned[kPolicyCount];
    for (int type = 0; type < kPolicyCount; ++type) planned[type] = plannedPanel(plan, type);
    LanePanel run;
    if (measured != nullptr) run = measuredPanel(plan, measuredType, *measured);
    stackPolicyPanels(planned, measured != nullptr ? &run : nullptr, measuredType, &chart);
    return laneChart(chart);
}

}  // namespace plan
