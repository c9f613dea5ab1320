/*
 * Plans one job list under each policy and writes the plans out as CSV, one record per job and
 * policy. Within a policy the vectors run parallel in dispatch order: entry i of its jobs and its
 * plan belongs to the same job, and order[type][i] leads back to that job's index in the list.
 * Times stay in milliseconds until they are written as text.
 */
#include "plan/job_file_plan.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/command_line.h"
#include "core/job_widths.h"
#include "core/ordering.h"
#include "core/wide_plan.h"
#include "plan/seconds_text.h"
#include "plan/plan_csv.h"

namespace plan {

std::string shortCommand(const std::string& command, std::size_t most) {
    // A cut text is exactly `most` characters long, dots included: "abcdefgh" with 6 becomes
    // "abc...". `most` must be at least 3, as the subtraction is unsigned.
    return command.size() <= most ? command : command.substr(0, most - 3) + "...";
}

void planJobList(const std::vector<BatchJob>& jobs, const std::vector<int>& processors,
                 const std::vector<ProcessorPlace>& places, bool backfill, JobFilePlan* plan) {
    plan->jobs = jobs;
    plan->processors = processors;
    std::int64_t mean = meanKnownEstimate(jobs);
    std::vector<std::int64_t> estimates;
    // A job without an estimate is ordered and planned with the mean: with a mean of 4000, {2000,
    // -1, 6000} becomes {2000, 4000, 6000}.
    for (const BatchJob& job : jobs) estimates.push_back(job.estimate < 0 ? mean : job.estimate);
    int count = static_cast<int>(jobs.size());
    int slots = static_cast<int>(processors.size());
    // The plans are in the estimates' milliseconds.
    for (int type = 0; type < kPolicyCount; ++type) {
        std::vector<int>& order = plan->order[type];
        order.resize(jobs.size());
        orderByEstimate(estimates.data(), count, type, order.data());
        PolicyPlan& policy = plan->plans[type];
        policy.scheduleType = type;
        policy.processorCount = slots;
        policy.unitsPerSecond = 1000;
        policy.jobs.clear();
        for (int index : order) policy.jobs.push_back(estimates[static_cast<std::size_t>(index)]);
        // Estimates of 2000 and 5000 keep this true, a single 2500 makes it false, and an empty
        // list leaves it true.
        policy.wholeSeconds = std::all_of(policy.jobs.begin(), policy.jobs.end(),
                                          [](std::int64_t estimate) { return estimate % 1000 == 0; });
        policy.plan.resize(jobs.size());
        // Cleared because `plan` may hold an earlier result; empty sets tell plannedPanel that
        // each job has just its one slot.
        policy.widths.clear();
        policy.sets.clear();
        // A single wide job sends the whole list through the wide planner.
        if (!anyWideJob(jobs)) {
            planJobs(policy.jobs.data(), count, slots, policy.plan.data());
            policy.metrics = measurePlan(policy.jobs.data(), policy.plan.data(), count, slots, policy.unitsPerSecond);
            continue;
        }
        std::vector<std::int64_t> known;
        for (int index : order) {
            const BatchJob& job = jobs[static_cast<std::size_t>(index)];
            policy.widths.push_back(std::max(job.cpus, 1));
            // The planner also gets each estimate as the job itself gives it, without the mean
            // filled in.
            known.push_back(estimateMilliseconds(job));
        }
        planWideJobs(policy.jobs.data(), known.data(), policy.widths.data(), count, places, backfill,
                     policy.plan.data(), &policy.sets);
        policy.metrics = measurePlan(policy.jobs.data(), policy.plan.data(), count, slots, policy.unitsPerSecond,
                                     policy.widths.data());
    }
}

void planJobList(const std::vector<BatchJob>& jobs, const std::vector<int>& processors, JobFilePlan* plan) {
    planJobList(jobs, processors, placesByNumber(processors), true, plan);
}

std::string jobFileCsv(const JobFilePlan& plan, const std::vector<MeasuredJob>* measured, int measuredType) {
    std::string out;
    appendCsvRecord(&out, {"policy", "job", "command", "estimate_s", "processor", "start_s", "end_s",
                           "measured_processor", "measured_start_s", "measured_end_s"});
    for (int type = 0; type < kPolicyCount; ++type) {
        const PolicyPlan& policy = plan.plans[type];
        for (std::size_t i = 0; i < policy.jobs.size(); ++i) {
            const BatchJob& job = plan.jobs[static_cast<std::size_t>(plan.order[type][i])];
            // The planned slot is an index into plan.processors: with processors {2, 5}, slot 1 is
            // written as 5.
            const PlannedJob& planned = policy.plan[i];
            std::vector<std::string> fields = {
                scheduleTypeName(type), std::to_string(job.number), job.command, planSeconds(policy, policy.jobs[i]),
                std::to_string(plan.processors[static_cast<std::size_t>(planned.slot)]),
                planSeconds(policy, planned.start), planSeconds(policy, planned.end),
                "", "", ""};
            if (measured != nullptr && type == measuredType) {
                // Measured runs are in list order, not dispatch order, so job number 1 is entry 0
                // and `measured` needs an entry for every job.
                const MeasuredJob& run = (*measured)[static_cast<std::size_t>(job.number - 1)];
                // A job that did not run keeps its three measured fields empty, so the record
                // still has ten columns.
                if (run.ran) {
                    fields[7] = std::to_string(run.processor);
                    fields[8] = secondsText(run.start);
                    fields[9] = secondsText(run.end);
                }
            }
            appendCsvRecord(&out, fields);
        }
    }
    return out;
}

}  // namespace plan
