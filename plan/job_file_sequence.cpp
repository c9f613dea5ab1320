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
#include "plan/job_file_plan.h"
#include "plan/job_file_run.h"
#include "plan/plan_files.h"
#include "plan/plan_sequence.h"
#include "plan/run_trace.h"
#include "platform/batch_system.h"
#include "platform/journal_file.h"
#include "report/error_reporter.h"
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
        SetLastError(lastStreamError());
        printError("fopen");
        std::fprintf(stderr, "for the job file %s\n", path);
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
        SetLastError(lastStreamError());
        printError("fopen");
        std::fprintf(stderr, "for the joblog %s\n", history);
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
            SetLastError(failure);
            printError("LockFileEx");
            std::fprintf(stderr, "for the joblog %s\n", history);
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

int runJobFilePlan(const PlanRequest& request) {
    if (!refuseOverwrites(request)) return PLAN_USAGE_SHOWN;
    bool readsInput = request.commandForm ? readsStandardInput(request.commandArguments)
                                          : std::strcmp(request.jobFile, "-") == 0;
    if (request.runType >= 0 && readsInput) {
        std::fprintf(stderr, "scheduler-plan: --run needs --jobs FILE: standard input is read once, by the plan\n");
        return PLAN_USAGE_SHOWN;
    }
    std::vector<BatchJob> jobs;
    int given = 0;
    bool read = request.commandForm ? readCommandJobs(request.commandArguments, &jobs)
                                    : readJobFile(request.jobFile, &jobs);
    if (!read || !takeHistory(request.historyPath, &jobs, &given)) return PLAN_USAGE_SHOWN;
    const char* listName = request.commandForm ? "the command line" : request.jobFile;
    std::vector<int> processors = processorsToPlanFor(request.processorCount);
    if (processors.empty()) return PLAN_FAILURE_REPORTED;
    std::string tooWide;
    if (!settleJobWidths(&jobs, request.cpus == 0 ? 1 : request.cpus, static_cast<int>(processors.size()),
                         listName, &tooWide)) {
        tools::printNamedLines("scheduler-plan", tooWide);
        return PLAN_USAGE_SHOWN;
    }
    // The processors of --processors N are a machine of N by number; the
    // batch's own are placed as the batch places them.
    std::string unread;
    std::vector<ProcessorPlace> places =
        request.processorCount > 0 ? placesByNumber(processors) : readProcessorTopology(processors, &unread);
    JobFilePlan plan;
    planJobList(jobs, processors, places, request.backfill, &plan);
    plan.historyEstimates = given;

    bool dataOnOutput = (request.csvPath != nullptr && std::strcmp(request.csvPath, "-") == 0) ||
                        (request.svgPath != nullptr && std::strcmp(request.svgPath, "-") == 0);
    std::FILE* forPeople = dataOnOutput ? stderr : stdout;
    printOutput(forPeople, "%s of %s on %s", counted(static_cast<long long>(jobs.size()), "job").c_str(),
                listName, counted(static_cast<long long>(processors.size()), "processor").c_str());
    if (request.historyPath != nullptr) printOutput(forPeople, ", %s from history", counted(given, "estimate").c_str());
    printOutput(forPeople, "\n");
    printPlanTable(plan.plans, forPeople);

    std::FILE* chartFile = request.svgPath == nullptr ? nullptr : openPlanFile("chart", request.svgPath);
    if (request.svgPath != nullptr && chartFile == nullptr) return PLAN_FAILURE_REPORTED;
    std::FILE* csvFile = request.csvPath == nullptr ? nullptr : openPlanFile("CSV", request.csvPath);
    if (request.csvPath != nullptr && csvFile == nullptr) {
        if (chartFile != nullptr && chartFile != stdout) std::fclose(chartFile);
        return PLAN_FAILURE_REPORTED;
    }
    std::FILE* traceFile = request.tracePath == nullptr ? nullptr : openPlanFile("trace", request.tracePath);
    if (request.tracePath != nullptr && traceFile == nullptr) {
        if (chartFile != nullptr && chartFile != stdout) std::fclose(chartFile);
        if (csvFile != nullptr && csvFile != stdout) std::fclose(csvFile);
        return PLAN_FAILURE_REPORTED;
    }
    int status = PLAN_DONE;
    std::vector<MeasuredJob> measured;
    RunLog log;
    bool ran = false;
    if (request.runType >= 0) {
        int interrupt = 0;
        ran = runBatchAgainstPlan(request, plan, forPeople, &measured, &log, &status, &interrupt);
        // Interrupted, the run ends as the batch's own has ended: with
        // nothing more written and no chart or CSV (their files go), by the
        // same interrupt.
        if (interrupt != 0) {
            removePlanFilesOnInterrupt(chartFile, request.svgPath, csvFile, request.csvPath);
            if (traceFile != nullptr && traceFile != stdout) {
                std::fclose(traceFile);
                std::remove(request.tracePath);
            }
            tools::endByInterrupt(interrupt);
        }
        if (!ran) status = PLAN_FAILURE_REPORTED;
    }
    // A trace of a run that could not be read says nothing: its file goes.
    if (traceFile != nullptr && !ran && traceFile != stdout) {
        std::fclose(traceFile);
        std::remove(request.tracePath);
    } else if (traceFile != nullptr && !writePlanFile(traceFile, "trace", request.tracePath, runTrace(log))) {
        status = PLAN_FAILURE_REPORTED;
    }
    if (chartFile != nullptr && !writePlanFile(chartFile, "chart", request.svgPath, jobFileChart(plan, ran ? &measured : nullptr, request.runType))) {
        status = PLAN_FAILURE_REPORTED;
    }
    if (csvFile != nullptr &&
        !writePlanFile(csvFile, "CSV", request.csvPath, jobFileCsv(plan, ran ? &measured : nullptr, request.runType))) {
        status = PLAN_FAILURE_REPORTED;
    }
    if (outputFailed() && status == PLAN_DONE) status = PLAN_FAILURE_REPORTED;
    return status;
}

}  // namespace plan
