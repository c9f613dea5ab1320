#include "plan/plan_request.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/command_line.h"
#include "core/command_values.h"
#include "core/job_file.h"
#include "core/options.h"
#include "core/run_rules.h"
#include "dispatch/processor_slots.h"
#include "platform/batch_system.h"

namespace plan {

namespace {

enum PlanOption {
    QUIET, PROCESSORS, SVG, CSV, RUN, JOBS, HISTORY, CONTAIN, JOBLOG, TRACE, CPUS, NO_BACKFILL, TIMEOUT, RETRIES, HALT,
    kOptionCount
};

// Reads --timeout, --retries or --halt as scheduler-batch reads it, to be
// passed on to it.
bool readBatchRule(int which, const Argument& option, const char* value, PlanRequest* request, bool* seen,
                   std::string* error) {
    if (which == TIMEOUT) {
        // Seconds once and a percentage once, as scheduler-batch takes them.
        seen[TIMEOUT] = false;
        if (!readTimeoutValue(value, &request->timeout, error)) return false;
    } else if (which == RETRIES) {
        long long retries = 0;
        if (!readNumberIn(value, 0, 1000, "--retries", &retries, error)) return false;
    } else {
        HaltRule rule;
        if (!readHaltRule(value, &rule, error)) return false;
    }
    request->batchRules.push_back(option.name + "=" + value);
    return true;
}

// Whether two output paths name one file: the same text, or, for paths that
// exist, the same file by another name.
bool sameOutput(const char* first, const char* second) {
    if (std::strcmp(first, second) == 0) return true;
    std::error_code ignored;
    return std::filesystem::equivalent(first, second, ignored);
}

// Reads one option, whose name is already known to be `option.name`.
bool readOption(OptionReader* reader, const Argument& option, PlanRequest* request, bool* seen,
                std::string* error) {
    static const char* const kNames[kOptionCount] = {"--quiet",   "--processors", "--svg",    "--csv",
                                                      "--run",     "--jobs",       "--history", "--contain",
                                                      "--joblog",  "--trace",      "--cpus",   "--no-backfill",
                                                      "--timeout", "--retries",    "--halt"};
    int which = findOption(option, kNames, kOptionCount, seen, error);
    if (which < 0) return false;
    if (which == QUIET) {
        request->quiet = true;
        return !hasUnwantedValue(option, error);
    }
    if (which == NO_BACKFILL) {
        request->backfill = false;
        return !hasUnwantedValue(option, error);
    }
    // --contain, passed on to scheduler-batch, takes its value only after
    // "=", as scheduler-batch reads it.
    if (which == CONTAIN) {
        if (option.value == nullptr || std::strcmp(option.value, "preferred") == 0 ||
            std::strcmp(option.value, "required") == 0) {
            request->contain = option.value == nullptr ? "--contain" : option.name + "=" + option.value;
            return true;
        }
        *error = std::string("--contain takes required or preferred, not \"") + option.value + "\"";
        return false;
    }
    const char* value = optionValue(reader, option, error);
    if (value == nullptr) return false;
    if (which == TIMEOUT || which == RETRIES || which == HALT) return readBatchRule(which, option, value, request, seen, error);
    long long number = 0;
    switch (which) {
    case PROCESSORS:
        // Read once the form is known: a job list plans for as many
        // processors as scheduler-batch runs on, durations for the scheduler's.
        request->processorsText = value;
        return true;
    case SVG:
        request->svgPath = value;
        return true;
    case CSV:
        request->csvPath = value;
        return true;
    case JOBS:
        if (hasGroupMarker(reader->argc - reader->at, reader->argv + reader->at)) {
            request->commandForm = true;
            request->commandArguments.assign(1, value);
            request->commandArguments.insert(request->commandArguments.end(), reader->argv + reader->at,
                                             reader->argv + reader->argc);
            reader->at = reader->argc;
            return true;
        }
        request->jobFile = value;
        return true;
    case HISTORY:
        request->historyPath = value;
        return true;
    case JOBLOG:
        request->joblogPath = value;
        return true;
    case TRACE:
        request->tracePath = value;
        return true;
    case CPUS:
        if (!readNumberIn(value, 1, kMaxJobCpus, "--cpus", &number, error)) return false;
        request->cpus = static_cast<int>(number);
        return true;
    default:  // RUN, the one left
        if (!readNumberIn(value, 0, LONGEST_JOB_FIRST, "--run", &number, error)) return false;
        request->runType = static_cast<int>(number);
        return true;
    }
}

// A duration: a whole number; one beyond 32 bits stands for the end of the
// range, as the scheduler reads it.
bool readDuration(const char* text, PlanRequest* request, std::string* error) {
    const char* digits = text[0] == '-' || text[0] == '+' ? text + 1 : text;
    if (digits[0] == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits)) {
        *error = std::string("a duration is a whole number of seconds, not \"") + text + "\"";
        return false;
    }
    request->jobs.push_back(readInt32(text));
    return true;
}

}  // namespace

PlanRequestResult readPlanRequest(int argc, char** argv, PlanRequest* request, std::string* error) {
    *request = PlanRequest();
    error->clear();
    bool seen[kOptionCount] = {};
    OptionReader reader = optionReader(argc, argv);
    for (Argument argument = nextArgument(&reader); argument.kind != ARGUMENT_END; argument = nextArgument(&reader)) {
        if (argument.kind == ARGUMENT_OPERAND) {
            if (!readDuration(argument.value, request, error)) return PLAN_REQUEST_WRONG;
        } else if (argument.name == "--help" || argument.name == "-h") {
            return PLAN_REQUEST_HELP;
        } else if (argument.name == "--version") {
            return PLAN_REQUEST_VERSION;
        } else if (!readOption(&reader, argument, request, seen, error)) {
            return PLAN_REQUEST_WRONG;
        }
    }
    bool jobList = request->jobFile != nullptr || request->commandForm;
    if (request->processorsText != nullptr) {
        long long number = 0;
        long long most = jobList ? maxBatchProcessors() : kMaxProcessorSlots;
        if (!readNumberIn(request->processorsText, 1, most, "--processors", &number, error)) return PLAN_REQUEST_WRONG;
        request->processorCount = static_cast<int>(number);
    }
    if (jobList && !request->jobs.empty()) {
        *error = "--jobs plans the jobs of its file, not also durations";
        return PLAN_REQUEST_WRONG;
    }
    if (request->historyPath != nullptr && !jobList) {
        *error = "--history goes with --jobs";
        return PLAN_REQUEST_WRONG;
    }
    if ((request->cpus != 0 || !request->backfill) && !jobList) {
        *error = std::string(request->cpus != 0 ? "--cpus" : "--no-backfill") + " goes with --jobs";
        return PLAN_REQUEST_WRONG;
    }
    if (!request->contain.empty() && (!jobList || request->runType < 0)) {
        *error = "--contain goes with --jobs and --run: it is scheduler-batch's";
        return PLAN_REQUEST_WRONG;
    }
    if (!request->batchRules.empty() && (!jobList || request->runType < 0)) {
        std::string rule = request->batchRules[0];
        *error = rule.substr(0, rule.find('=')) + " goes with --jobs and --run: it is scheduler-batch's";
        return PLAN_REQUEST_WRONG;
    }
    if (request->joblogPath != nullptr) {
        if (!request->jobs.empty()) *error = "--joblog draws the run of its joblog, not durations";
        if (request->runType >= 0) *error = "--joblog and --run exclude each other: one draws a run that was, the other makes one";
        if (request->processorCount != 0) *error = "--processors and --joblog exclude each other: the run's lanes are its own";
        if (request->csvPath != nullptr && !jobList) *error = "--csv with --joblog needs --jobs: the CSV holds plans";
        if (request->commandForm) *error = "--joblog draws its plan from --jobs FILE, not from a command line";
        if (!error->empty()) return PLAN_REQUEST_WRONG;
    }
    if (request->tracePath != nullptr && request->joblogPath == nullptr &&
        (!jobList || request->runType < 0)) {
        *error = "--trace goes with --joblog, or with --jobs and --run: it traces a run";
        return PLAN_REQUEST_WRONG;
    }
    if (request->jobs.empty() && !jobList && request->joblogPath == nullptr) {
        *error = "no duration to plan";
        return PLAN_REQUEST_WRONG;
    }
    if (request->runType >= 0 && request->processorCount != 0) {
        *error = "--processors and --run exclude each other: the scheduler runs on its own processors";
        return PLAN_REQUEST_WRONG;
    }
    const char* outputs[3] = {request->svgPath, request->csvPath, request->tracePath};
    const char* names[3] = {"--svg", "--csv", "--trace"};
    for (int first = 0; first < 3; ++first) {
        for (int second = first + 1; second < 3; ++second) {
            if (outputs[first] == nullptr || outputs[second] == nullptr || !sameOutput(outputs[first], outputs[second])) {
                continue;
            }
            *error = std::string(names[first]) + " and " + names[second] + " cannot both go to " +
                     (std::strcmp(outputs[first], "-") == 0 ? std::string("standard output") : std::string(outputs[first]));
            return PLAN_REQUEST_WRONG;
        }
    }
    return PLAN_REQUEST_READ;
}

std::string planUsage(const char* programName) {
    std::string text = "usage: ";
    text += programName;
    text += "  [--processors N]  [--svg FILE]  [--csv FILE]  [--run SCHEDULE_TYPE]  [--quiet]  SECONDS...\n";
    text += "       ";
    text += programName;
    text += "  --jobs FILE [--history JOBLOG]  [--cpus K]  [--no-backfill]  [--processors N]  [--svg FILE]  "
            "[--csv FILE]  [--run SCHEDULE_TYPE [--contain[=required]] [--timeout SECONDS|P%] [--retries N] "
            "[--halt RULE]]\n";
    text += "       ";
    text += programName;
    text += "  --joblog JOBLOG [--jobs FILE [--history JOBLOG]]  [--svg FILE]  [--trace FILE]  [--csv FILE]\n";
    text += "       ";
    text += programName;
    text += "  [OPTIONS]  --jobs [COMMAND...] ::: VALUE... | :::: FILE...\n";
    text += scheduleTypesText();
    text += "       N = 1 to " + std::to_string(kMaxProcessorSlots) +
            " plans for that many processors instead of this machine's; with --jobs, up to as many\n"
            "       as scheduler-batch runs at once\n";
    text += "       --svg FILE receives the chart of every policy as SVG; - is standard output\n";
    text += "       --csv FILE receives every policy's plan as CSV, a row per job; - is standard output\n";
    text += "       --run also runs the scheduler with SCHEDULE_TYPE and measures it\n";
    text += "       --jobs FILE plans the job list of scheduler-batch, ESTIMATE COMMAND a line, on the processors\n";
    text += "       it would use; --run then runs scheduler-batch; --history JOBLOG takes estimates from its joblog;\n";
    text += "       --jobs COMMAND... ::: VALUE... plans the jobs scheduler-batch makes of the same arguments\n";
    text += "       --contain[=required] runs that batch contained, as scheduler-batch --contain does\n";
    text += "       --timeout, --retries and --halt go to that batch, as scheduler-batch takes them\n";
    text += "       --cpus K and --no-backfill plan (and run) the jobs as scheduler-batch's options do\n";
    text += "       --joblog JOBLOG draws the run of a joblog of scheduler-batch or scheduler-cluster, a lane per\n";
    text += "       processor (and node); with --jobs FILE, the list's plan under the run's policy is drawn above it\n";
    text += "       --trace FILE receives the run, of --joblog or of --jobs --run, as Trace Event JSON; - is\n";
    text += "       standard output\n";
    text += "       --quiet leaves out the status line that --run shows on a terminal\n";
    text += "       --help shows this text, --version the version\n";
    return text;
}

}  // namespace plan
