#include "plan/job_file_sequence.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/command_values.h"
#include "core/counted.h"
#include "core/job_widths.h"
#include "core/joblog_history.h"
#include "dispatch/processor_places.h"
#include "plan/job_file_chart.h"
#include "plan/job_file_plan.h"
#include "plan/job_file_run.h"
#include "plan/plan_outputs.h"
#include "plan/plan_sequence.h"
#include "plan/run_trace.h"
#include "report/standard_output.h"
#include "tools/file_uses.h"
#include "tools/batch_processors.h"
#include "tools/job_list.h"
#include "tools/tool_lines.h"

namespace plan {

namespace {

// Where the plan's jobs come from: the job file, standard input or the
// command form, as scheduler-batch takes them.
tools::JobListSource jobListSource(const PlanRequest& request) {
    tools::JobListSource source;
    source.commandForm = request.commandForm;
    source.commandArguments = request.commandArguments;
    if (request.jobFile != nullptr) source.jobFile = request.jobFile;
    return source;
}

// Reads the list of `source`, which must hold a job for a file; false with
// the failure said.
bool readJobsToPlan(const tools::JobListSource& source, std::vector<BatchJob>* jobs) {
    if (!tools::readJobList("scheduler-plan", source, jobs)) return false;
    if (source.commandForm || !jobs->empty()) return true;
    tools::printNamedLines("scheduler-plan", tools::jobListName(source) + ": no job to plan");
    return false;
}

// With `history`, takes the unknown estimates from that joblog of an
// earlier run. False with the failure said.
bool takeHistory(const char* history, std::vector<BatchJob>* jobs, int* given) {
    *given = 0;
    if (history == nullptr) return true;
    std::vector<JoblogEntry> entries;
    if (!tools::readHistoryJoblog("scheduler-plan", history, &entries)) return false;
    *given = applyHistory(entries, false, jobs);
    return true;
}

}  // namespace

bool readJobList(const char* path, const char* history, std::vector<BatchJob>* jobs, int* given) {
    tools::JobListSource source;
    source.jobFile = path;
    return readJobsToPlan(source, jobs) && takeHistory(history, jobs, given);
}

bool refuseOverwrites(const PlanRequest& request) {
    using tools::FileUse;
    std::vector<FileUse> uses;
    if (request.jobFile != nullptr && std::strcmp(request.jobFile, "-") != 0) {
        uses.push_back(FileUse{request.jobFile, "the job file", tools::FILE_READ});
    }
    CommandForm form;
    std::string ignored;
    if (request.commandForm && readCommandForm(request.commandArguments, &form, &ignored)) {
        for (const ValueGroup& group : form.groups) {
            if (!group.file.empty() && group.file != "-") {
                uses.push_back(FileUse{group.file.c_str(), "the values file of ::::", tools::FILE_READ});
            }
        }
    }
    if (request.historyPath != nullptr) {
        uses.push_back(FileUse{request.historyPath, "the joblog of --history", tools::FILE_READ_JOBLOG});
    }
    if (request.joblogPath != nullptr && std::strcmp(request.joblogPath, "-") != 0) {
        uses.push_back(FileUse{request.joblogPath, "the joblog of --joblog", tools::FILE_READ});
    }
    if (request.svgPath != nullptr && std::strcmp(request.svgPath, "-") != 0) {
        uses.push_back(FileUse{request.svgPath, "the chart of --svg", tools::FILE_REPLACED});
    }
    if (request.csvPath != nullptr && std::strcmp(request.csvPath, "-") != 0) {
        uses.push_back(FileUse{request.csvPath, "the CSV of --csv", tools::FILE_REPLACED});
    }
    if (request.tracePath != nullptr && std::strcmp(request.tracePath, "-") != 0) {
        uses.push_back(FileUse{request.tracePath, "the trace of --trace", tools::FILE_REPLACED});
    }
    std::string clash = tools::findOverwrite(uses);
    if (clash.empty()) return true;
    std::fprintf(stderr, "scheduler-plan: %s; nothing was written\n", clash.c_str());
    return false;
}

namespace {

std::string listName(const PlanRequest& request) { return tools::jobListName(jobListSource(request)); }

// The list's jobs, with the estimates --history gives them, planned on the
// processors scheduler-batch would use. False, said, with the exit status
// in `status`.
bool planList(const PlanRequest& request, JobFilePlan* plan, int* status) {
    *status = PLAN_USAGE_SHOWN;
    tools::JobListSource source = jobListSource(request);
    if (request.runType >= 0 && tools::readsStandardInput(source)) {
        std::fprintf(stderr, "scheduler-plan: --run needs --jobs FILE: standard input is read once, by the plan\n");
        return false;
    }
    std::vector<BatchJob> jobs;
    int given = 0;
    if (!readJobsToPlan(source, &jobs) || !takeHistory(request.historyPath, &jobs, &given)) return false;
    std::vector<int> processors;
    if (!tools::batchProcessors("scheduler-plan", request.processorCount, "there is nothing to plan for",
                                &processors)) {
        *status = PLAN_FAILURE_REPORTED;
        return false;
    }
    std::string tooWide;
    if (!settleJobWidths(&jobs, request.cpus == 0 ? 1 : request.cpus, static_cast<int>(processors.size()),
                         listName(request), &tooWide)) {
        tools::printNamedLines("scheduler-plan", tooWide);
        return false;
    }
    // The processors of --processors N are a machine of N by number; the
    // batch's own are placed as the batch places them.
    std::string unread;
    std::vector<ProcessorPlace> places =
        request.processorCount > 0 ? placesByNumber(processors) : readProcessorTopology(processors, &unread);
    planJobList(jobs, processors, places, request.backfill, plan);
    plan->historyEstimates = given;
    *status = PLAN_DONE;
    return true;
}

// The line over the table: how many jobs of which list on how many
// processors, and how many estimates came from history.
void printListLine(const PlanRequest& request, const JobFilePlan& plan, std::FILE* out) {
    std::string jobs = counted(static_cast<long long>(plan.jobs.size()), "job");
    std::string processors = counted(static_cast<long long>(plan.processors.size()), "processor");
    printOutput(out, "%s of %s on %s", jobs.c_str(), listName(request).c_str(), processors.c_str());
    if (request.historyPath != nullptr) {
        printOutput(out, ", %s from history", counted(plan.historyEstimates, "estimate").c_str());
    }
    printOutput(out, "\n");
}

// The measured run of a plan: the batch's jobs and its joblog.
struct ListRun {
    std::vector<MeasuredJob> jobs;
    RunLog log;
};

// Runs scheduler-batch under --run's policy and holds its run against the
// plan on `forPeople`; false, said, when it could not be run or its joblog
// read. Interrupted, it ends this process as the batch has ended.
bool runListAgainstPlan(const PlanRequest& request, const JobFilePlan& plan, std::FILE* forPeople,
                        PlanOutputs* outputs, ListRun* run, int* status) {
    int interrupt = 0;
    bool ran = runBatchAgainstPlan(request, plan, forPeople, &run->jobs, &run->log, status, &interrupt);
    if (interrupt != 0) endPlanByInterrupt(outputs, interrupt);
    return ran;
}

bool writeListOutputs(const PlanRequest& request, const JobFilePlan& plan, const ListRun* run,
                      PlanOutputs* outputs) {
    bool written = true;
    // A trace of a run that could not be read says nothing: its file goes.
    if (run == nullptr) dropPlanOutput(&outputs->trace);
    if (outputs->trace.file != nullptr) written = writePlanOutput(&outputs->trace, runTrace(run->log)) && written;
    const std::vector<MeasuredJob>* measured = run == nullptr ? nullptr : &run->jobs;
    if (outputs->chart.file != nullptr) {
        written = writePlanOutput(&outputs->chart, jobFileChart(plan, measured, request.runType)) && written;
    }
    if (outputs->csv.file != nullptr) {
        written = writePlanOutput(&outputs->csv, jobFileCsv(plan, measured, request.runType)) && written;
    }
    return written;
}

}  // namespace

int runJobFilePlan(const PlanRequest& request) {
    if (!refuseOverwrites(request)) return PLAN_USAGE_SHOWN;
    JobFilePlan plan;
    int status = PLAN_DONE;
    if (!planList(request, &plan, &status)) return status;
    std::FILE* forPeople = peopleStream(request);
    printListLine(request, plan, forPeople);
    printPlanTable(plan.plans, forPeople);
    PlanOutputs outputs;
    if (!openPlanOutputs(request, &outputs)) return PLAN_FAILURE_REPORTED;
    ListRun run;
    bool ran = false;
    if (request.runType >= 0) {
        ran = runListAgainstPlan(request, plan, forPeople, &outputs, &run, &status);
        if (!ran) status = PLAN_FAILURE_REPORTED;
    }
    if (!writeListOutputs(request, plan, ran ? &run : nullptr, &outputs)) status = PLAN_FAILURE_REPORTED;
    return finalPlanStatus(status);
}

}  // namespace plan
