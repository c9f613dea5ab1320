#include "plan/plan_sequence.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/options.h"
#include "dispatch/processor_slots.h"
#include "plan/job_file_sequence.h"
#include "plan/joblog_sequence.h"
#include "plan/plan_chart.h"
#include "plan/plan_csv.h"
#include "plan/plan_files.h"
#include "plan/plan_request.h"
#include "plan/plan_run.h"
#include "plan/policy_plans.h"
#include "report/standard_output.h"
#include "tools/console.h"
#include "tools/piped_child.h"

namespace plan {

namespace {

// Fills slotMasks (room for kMaxProcessorSlots) with the masks of the
// processors to plan for and returns their number: processors 0 to N-1 for
// --processors N, otherwise those the scheduler would use, which are this
// process's (a scheduler started from here inherits its affinity). 0 when
// there is none, reported.
int processorsToPlanFor(const PlanRequest& request, std::int32_t* slotMasks) {
    if (request.processorCount > 0) {
        for (int n = 0; n < request.processorCount; ++n) slotMasks[n] = std::int32_t{1} << n;
        return request.processorCount;
    }
    DWORD_PTR processMask = 0;
    if (!readProcessAffinityMask(&processMask)) return 0;
    ProcessorSlot slots[kMaxProcessorSlots];
    int count = initProcessorSlots(processMask, slots);
    for (int k = 0; k < count; ++k) slotMasks[k] = slots[k].affinityMask;
    if (count == 0) {
        std::fprintf(stderr, "no processor among 0 to 15 is usable, so there is nothing to plan for\n");
        std::fflush(stderr);
    }
    return count;
}

}  // namespace

int runPlan(int argc, char** argv) {
    const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "scheduler-plan";
    PlanRequest request;
    std::string wrong;
    switch (readPlanRequest(argc, argv, &request, &wrong)) {
    case PLAN_REQUEST_HELP:
        printOutput(stdout, "%s", planUsage(programName).c_str());
        flushOutput(stdout);
        return outputFailed() ? PLAN_FAILURE_REPORTED : PLAN_DONE;
    case PLAN_REQUEST_VERSION:
        printOutput(stdout, "scheduler-plan %s\n", packageVersion());
        flushOutput(stdout);
        return outputFailed() ? PLAN_FAILURE_REPORTED : PLAN_DONE;
    case PLAN_REQUEST_WRONG:
        std::fprintf(stderr, "scheduler-plan: %s\n%s", wrong.c_str(), planUsage(programName).c_str());
        std::fflush(stderr);
        return PLAN_USAGE_SHOWN;
    case PLAN_REQUEST_READ:
        break;
    }
    if (request.joblogPath != nullptr) return runJoblogPlan(request);
    if (request.jobFile != nullptr || request.commandForm) return runJobFilePlan(request);
    const std::vector<std::int32_t>& jobs = request.jobs;
    int jobCount = static_cast<int>(jobs.size());

    std::int32_t slotMasks[kMaxProcessorSlots];
    int slotCount = processorsToPlanFor(request, slotMasks);
    if (slotCount == 0) return PLAN_FAILURE_REPORTED;
    PolicyPlan plans[kPolicyCount];
    planEveryPolicy(jobs.data(), jobCount, slotCount, plans);
    // Data on standard output leave it to them alone: what is for people
    // goes to standard error instead.
    bool dataOnOutput = (request.csvPath != nullptr && std::strcmp(request.csvPath, "-") == 0) ||
                        (request.svgPath != nullptr && std::strcmp(request.svgPath, "-") == 0);
    std::FILE* forPeople = dataOnOutput ? stderr : stdout;
    printPlanTable(plans, forPeople);

    std::FILE* chartFile = nullptr;
    if (request.svgPath != nullptr) {
        chartFile = openPlanFile("chart", request.svgPath);
        if (chartFile == nullptr) return PLAN_FAILURE_REPORTED;
    }
    std::FILE* csvFile = nullptr;
    if (request.csvPath != nullptr) {
        csvFile = openPlanFile("CSV", request.csvPath);
        if (csvFile == nullptr) {
            if (chartFile != nullptr) std::fclose(chartFile);
            return PLAN_FAILURE_REPORTED;
        }
    }

    int status = PLAN_DONE;
    MeasuredRun run = {};
    bool ran = false;
    if (request.runType >= 0) {
        const PolicyPlan& plan = plans[request.runType];
        ran = runScheduler(jobs.data(), jobCount, plan, slotMasks, RunOutput{forPeople, !request.quiet}, &run);
        // Interrupted, the run ends as the scheduler's own has ended: with
        // nothing more written, no chart or CSV (their files, made for them,
        // go), and by the same interrupt.
        if (run.interrupt != 0) {
            removePlanFilesOnInterrupt(chartFile, request.svgPath, csvFile, request.csvPath);
            tools::endByInterrupt(run.interrupt);
        }
        if (ran) printRunSummary(run, plan, slotMasks);
        status = ran ? run.status : PLAN_FAILURE_REPORTED;
    }
    if (chartFile != nullptr) {
        std::string chart = planChart(plans, slotMasks, slotCount, ran ? &run : nullptr);
        if (!writePlanFile(chartFile, "chart", request.svgPath, chart)) status = PLAN_FAILURE_REPORTED;
    }
    if (csvFile != nullptr) {
        std::string table = planCsv(plans, jobs.data(), slotMasks, ran ? &run : nullptr);
        if (!writePlanFile(csvFile, "CSV", request.csvPath, table)) status = PLAN_FAILURE_REPORTED;
    }
    if (outputFailed() && status == PLAN_DONE) status = PLAN_FAILURE_REPORTED;
    return status;
}

}  // namespace plan
