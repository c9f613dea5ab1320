#include "plan/plan_sequence.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/options.h"
#include "dispatch/processor_slots.h"
#include "plan/job_file_sequence.h"
#include "plan/joblog_sequence.h"
#include "plan/plan_chart.h"
#include "plan/plan_csv.h"
#include "plan/plan_outputs.h"
#include "plan/plan_request.h"
#include "plan/plan_run.h"
#include "plan/policy_plans.h"
#include "report/answer.h"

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

// The durations on the processors planned for, under every policy.
struct DurationsPlan {
    std::int32_t slotMasks[kMaxProcessorSlots];  // slot k's processor
    int slotCount = 0;
    PolicyPlan plans[kPolicyCount];
};

// False, said, when there is no processor to plan for.
bool planDurations(const PlanRequest& request, DurationsPlan* plan) {
    plan->slotCount = processorsToPlanFor(request, plan->slotMasks);
    if (plan->slotCount == 0) return false;
    planEveryPolicy(request.jobs.data(), static_cast<int>(request.jobs.size()), plan->slotCount, plan->plans);
    return true;
}

// Runs the scheduler under --run's policy, its output and the launches held
// against the plan on `forPeople`; false, said, when it could not be run or
// followed. Interrupted, it ends this process as the scheduler has ended.
bool runAgainstPlan(const PlanRequest& request, const DurationsPlan& plan, std::FILE* forPeople,
                    PlanOutputs* outputs, MeasuredRun* run) {
    const PolicyPlan& policy = plan.plans[request.runType];
    bool ran = runScheduler(request.jobs.data(), static_cast<int>(request.jobs.size()), policy, plan.slotMasks,
                            RunOutput{forPeople, !request.quiet}, run);
    if (run->interrupt != 0) endPlanByInterrupt(outputs, run->interrupt);
    if (ran) printRunSummary(*run, policy, plan.slotMasks);
    return ran;
}

bool writeDurationsOutputs(const PlanRequest& request, const DurationsPlan& plan, const MeasuredRun* run,
                           PlanOutputs* outputs) {
    bool written = true;
    if (outputs->chart.file != nullptr) {
        written = writePlanOutput(&outputs->chart, planChart(plan.plans, plan.slotMasks, plan.slotCount, run)) &&
                  written;
    }
    if (outputs->csv.file != nullptr) {
        written = writePlanOutput(&outputs->csv, planCsv(plan.plans, request.jobs.data(), plan.slotMasks, run)) &&
                  written;
    }
    return written;
}

// scheduler-plan SECONDS...: the plans, their table, the outputs, and the
// scheduler's run when one is asked for.
int runDurationsPlan(const PlanRequest& request) {
    DurationsPlan plan;
    if (!planDurations(request, &plan)) return PLAN_FAILURE_REPORTED;
    std::FILE* forPeople = peopleStream(request);
    printPlanTable(plan.plans, forPeople);
    PlanOutputs outputs;
    if (!openPlanOutputs(request, &outputs)) return PLAN_FAILURE_REPORTED;
    int status = PLAN_DONE;
    MeasuredRun run = {};
    bool ran = false;
    if (request.runType >= 0) {
        ran = runAgainstPlan(request, plan, forPeople, &outputs, &run);
        status = ran ? run.status : PLAN_FAILURE_REPORTED;
    }
    if (!writeDurationsOutputs(request, plan, ran ? &run : nullptr, &outputs)) status = PLAN_FAILURE_REPORTED;
    return finalPlanStatus(status);
}

// Answers --help, --version and a wrong command line; false when there is
// a plan to make, true with the exit status in `status` when not.
bool answeredWithoutPlan(tools::OptionStep result, const char* programName, const std::string& wrong,
                         int* status) {
    switch (result) {
    case tools::STEP_HELP:
        *status = report::answerOnOutput(planUsage(programName)) ? PLAN_DONE : PLAN_FAILURE_REPORTED;
        return true;
    case tools::STEP_VERSION:
        *status = report::answerOnOutput(std::string("scheduler-plan ") + packageVersion() + "\n")
                      ? PLAN_DONE
                      : PLAN_FAILURE_REPORTED;
        return true;
    case tools::STEP_WRONG:
        std::fprintf(stderr, "scheduler-plan: %s\n%s", wrong.c_str(), planUsage(programName).c_str());
        std::fflush(stderr);
        *status = PLAN_USAGE_SHOWN;
        return true;
    case tools::STEP_OPERAND:
    case tools::STEP_END:
        break;
    }
    return false;
}

}  // namespace

int runPlan(int argc, char** argv) {
    const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "scheduler-plan";
    PlanRequest request;
    std::string wrong;
    int status = PLAN_DONE;
    if (answeredWithoutPlan(readPlanRequest(argc, argv, &request, &wrong), programName, wrong, &status)) return status;
    if (request.joblogPath != nullptr) return runJoblogPlan(request);
    if (request.jobFile != nullptr || request.commandForm) return runJobFilePlan(request);
    return runDurationsPlan(request);
}

}  // namespace plan
