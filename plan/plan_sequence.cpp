#include "plan/plan_sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/standard_output.h"
#include "dispatch/processor_slots.h"
#include "plan/plan_chart.h"
#include "plan/plan_request.h"
#include "plan/plan_run.h"
#include "plan/policy_plans.h"
#include "platform/piped_child.h"

namespace {

// Fills laneMasks (room for kMaxProcessorSlots) with the masks of the
// processors to plan for and returns their number: processors 0 to N-1 for
// --processors N, otherwise those the scheduler would use, which are this
// process's (a scheduler started from here inherits its affinity). 0 when
// there is none, reported.
int processorsToPlanFor(const PlanRequest& request, std::int32_t* laneMasks) {
    if (request.processorCount > 0) {
        for (int n = 0; n < request.processorCount; ++n) laneMasks[n] = std::int32_t{1} << n;
        return request.processorCount;
    }
    DWORD_PTR processMask = 0;
    if (!readProcessAffinityMask(&processMask)) return 0;
    ProcessorSlot slots[kMaxProcessorSlots];
    int count = initProcessorSlots(processMask, slots);
    for (int k = 0; k < count; ++k) laneMasks[k] = slots[k].affinityMask;
    if (count == 0) {
        std::fprintf(stderr, "no processor among 0 to 15 is usable, so there is nothing to plan for\n");
        std::fflush(stderr);
    }
    return count;
}

// Writes the whole chart, or reports in one line why it could not.
bool writeChart(std::FILE* file, const char* path, const std::string& chart) {
    bool written = std::fwrite(chart.data(), 1, chart.size(), file) == chart.size();
    int code = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) {
        std::fprintf(stderr, "cannot write the chart to %s: %s\n", path, std::strerror(code));
        std::fflush(stderr);
    }
    return written;
}

}  // namespace

int runPlan(int argc, char** argv) {
    const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "scheduler-plan";
    PlanRequest request;
    if (!readPlanRequest(argc, argv, &request)) {
        printPlanUsage(programName);
        return PLAN_USAGE_SHOWN;
    }
    const std::vector<std::int32_t>& jobs = request.jobs;
    int jobCount = static_cast<int>(jobs.size());

    std::int32_t laneMasks[kMaxProcessorSlots];
    int laneCount = processorsToPlanFor(request, laneMasks);
    if (laneCount == 0) return PLAN_FAILURE_REPORTED;
    PolicyPlan plans[kPolicyCount];
    planEveryPolicy(jobs.data(), jobCount, laneCount, plans);
    printPlanTable(plans);

    // Opened before any run, so that a path that cannot be written fails at
    // once instead of after the whole run.
    std::FILE* chartFile = nullptr;
    if (request.svgPath != nullptr) {
        chartFile = std::fopen(request.svgPath, "wb");
        if (chartFile == nullptr) {
            std::fprintf(stderr, "cannot write the chart to %s: %s\n", request.svgPath, std::strerror(errno));
            std::fflush(stderr);
            return PLAN_FAILURE_REPORTED;
        }
    }

    int status = PLAN_DONE;
    MeasuredRun run = {};
    bool ran = false;
    if (request.runType >= 0) {
        const PolicyPlan& plan = plans[request.runType];
        ran = runScheduler(jobs.data(), jobCount, plan, laneMasks, &run);
        // Interrupted, the run ends as the scheduler's own has ended: with
        // nothing more written, no chart (its file, made for it, goes), and
        // by the same interrupt.
        if (run.interrupt != 0) {
            if (chartFile != nullptr) {
                std::fclose(chartFile);
                std::remove(request.svgPath);
            }
            endByInterrupt(run.interrupt);
        }
        if (ran) printRunSummary(run, plan, laneMasks);
        status = ran ? run.status : PLAN_FAILURE_REPORTED;
    }
    if (chartFile != nullptr) {
        std::string chart = planChart(plans, laneMasks, laneCount, ran ? &run : nullptr);
        if (!writeChart(chartFile, request.svgPath, chart)) status = PLAN_FAILURE_REPORTED;
    }
    if (outputFailed() && status == PLAN_DONE) status = PLAN_FAILURE_REPORTED;
    return status;
}
