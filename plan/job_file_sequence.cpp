#include "plan/job_file_sequence.h"

#include <algorithm>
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
#include "platform/batch_system.h"
#include "platform/journal_file.h"
#include "report/error_reporter.h"
#include "report/failure.h"
#include "report/standard_output.h"
#include "tools/file_uses.h"
#include "tools/piped_child.h"
#include "tools/tool_lines.h"

namespace plan {

namespace {

// Reads the list from `path` ("-": standard input); false with the failure
// said.
bool readJobFile(const char* path, std::vector<BatchJob>* jobs) {
    bool fromInput = std::strcmp(path, "-") == 0;
    std::FILE* input = fromInput ? stdin : std::fopen(path, "r");
    if (input == nullptr) {
        report::reportFailure(report::streamFailure(std::string("opening the job file ") + path));
        return false;
    }
    std::string error;
    bool read = readJobs(input, path, false, jobs, &error);
    if (!fromInput) std::fclose(input);
    if (read && jobs->empty()) error = std::string(path) + ": no job to plan";
    if (!read || jobs->empty()) {
        tools::printNamedLines("scheduler-plan", error);
        return false;
    }
    return true;
}

// Whether a `::::` group of the command form reads standard input.
bool readsStandardInput(const std::vector<std::string>& arguments) {
    CommandForm form;
    std::string ignored;
    if (!readCommandForm(arguments, &form, &ignored)) return false;
    for (const ValueGroup& group : form.groups) {
        if (group.file == "-") return true;
    }
    return false;
}

// The jobs scheduler-batch makes of the command form `arguments`, as it
// makes them here; false with the failure said in one line.
bool readCommandJobs(const std::vector<std::string>& arguments, std::vector<BatchJob>* jobs) {
    CommandForm form;
    std::string error;
    bool read = readCommandForm(arguments, &form, &error);
    for (std::size_t g = 0; read && g < form.groups.size(); ++g) {
        ValueGroup& group = form.groups[g];
        if (group.file.empty()) continue;
        bool fromInput = group.file == "-";
        std::FILE* input = fromInput ? stdin : std::fopen(group.file.c_str(), "rb");
        if (input == nullptr) {
            char text[1024];
            errorTextOf(lastStreamError(), text, sizeof text);
            error = "the values file " + group.file + " cannot be opened: " + text;
            read = false;
            break;
        }
        read = readValues(input, group.file.c_str(), &group.values, &error);
        if (!fromInput) std::fclose(input);
    }
    CommandShell shell = shellIsCmdExe() ? SHELL_CMD_EXE : SHELL_POSIX;
    if (read) read = expandCommandForm(form, false, shell, jobs, &error);
    if (!read) tools::printNamedLines("scheduler-plan", error);
    return read;
}

// With `history`, takes the unknown estimates from that joblog of an
// earlier run. False with the failure said.
bool takeHistory(const char* history, std::vector<BatchJob>* jobs, int* given) {
    *given = 0;
    if (history == nullptr) return true;
    std::FILE* log = std::fopen(history, "rb");
    if (log == nullptr) {
        report::reportFailure(report::streamFailure(std::string("opening the joblog ") + history));
        return false;
    }
    // A run that writes the joblog holds its lock, and its last row may be
    // half written.
    if (!lockWholeFile(log, false)) {
        DWORD failure = GetLastError();
        std::fclose(log);
        if (isLockedElsewhere(failure)) {
            std::fprintf(stderr, "scheduler-plan: the joblog %s of --history is being written by another run\n", history);
        } else {
            report::reportFailure(report::failureOf(std::string("locking the joblog ") + history,
                                                    static_cast<int>(failure)));
        }
        return false;
    }
    std::vector<JoblogEntry> entries;
    std::string error;
    bool read = readJoblogFile(log, history, &entries, &error);
    std::fclose(log);
    if (!read) {
        tools::printNamedLines("scheduler-plan", error);
        return false;
    }
    *given = applyHistory(entries, false, jobs);
    return true;
}

}  // namespace

bool readJobList(const char* path, const char* history, std::vector<BatchJob>* jobs, int* given) {
    return readJobFile(path, jobs) && takeHistory(history, jobs, given);
}

namespace {

// The processors scheduler-batch would use: its whole affinity set, up to
// as many as it runs at once; or 0 to N-1 for --processors N. Empty when
// there is none, said.
std::vector<int> processorsToPlanFor(int requested) {
    std::vector<int> processors;
    if (requested > 0) {
        for (int n = 0; n < requested; ++n) processors.push_back(n);
        return processors;
    }
    int capacity = maxBatchProcessors();
    processors.resize(static_cast<std::size_t>(capacity));
    int count = readOwnProcessors(processors.data(), capacity);
    if (count < 0) {
        printError("GetProcessAffinityMask");
        count = 0;
    } else if (count == 0) {
        std::fprintf(stderr, "no processor is usable, so there is nothing to plan for\n");
    }
    processors.resize(static_cast<std::size_t>(std::min(count, capacity)));
    return processors;
}

}  // namespace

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

const char* listName(const PlanRequest& request) {
    return request.commandForm ? "the command line" : request.jobFile;
}

// The list's jobs, with the estimates --history gives them, planned on the
// processors scheduler-batch would use. False, said, with the exit status
// in `status`.
bool planList(const PlanRequest& request, JobFilePlan* plan, int* status) {
    *status = PLAN_USAGE_SHOWN;
    bool readsInput = request.commandForm ? readsStandardInput(request.commandArguments)
                                          : std::strcmp(request.jobFile, "-") == 0;
    if (request.runType >= 0 && readsInput) {
        std::fprintf(stderr, "scheduler-plan: --run needs --jobs FILE: standard input is read once, by the plan\n");
        return false;
    }
    std::vector<BatchJob> jobs;
    int given = 0;
    bool read = request.commandForm ? readCommandJobs(request.commandArguments, &jobs)
                                    : readJobFile(request.jobFile, &jobs);
    if (!read || !takeHistory(request.historyPath, &jobs, &given)) return false;
    std::vector<int> processors = processorsToPlanFor(request.processorCount);
    if (processors.empty()) {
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
    printOutput(out, "%s of %s on %s", counted(static_cast<long long>(plan.jobs.size()), "job").c_str(),
                listName(request), counted(static_cast<long long>(plan.processors.size()), "processor").c_str());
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
