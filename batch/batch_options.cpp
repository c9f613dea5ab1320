#include "batch/batch_options.h"

#include <cstdio>
#include <cstring>

#include "batch/job_output.h"
#include "core/command_line.h"
#include "core/job_file.h"
#include "core/command_values.h"
#include "core/options.h"

namespace batch {

namespace {

const char kUsage[] =
    "usage: scheduler-batch [OPTIONS] SCHEDULE_TYPE [FILE]\n"
    "       scheduler-batch [OPTIONS] SCHEDULE_TYPE [COMMAND...] ::: VALUE... | :::: FILE...\n"
    "Runs each line of FILE (standard input without FILE or with -), ESTIMATE COMMAND,\n"
    "pinned to a processor of its own, next job in policy order. With ::: or ::::, runs\n"
    "COMMAND once for each combination of values ({} {N} {.} {/} {//} {#} replaced).\n"
    "  --no-shell         split each command into words and run it without the shell\n"
    "  --results DIR      job N writes DIR/N.out and DIR/N.err\n"
    "  --joblog FILE      a CSV row for each job as it ends\n"
    "  --history JOBLOG   take the estimates of - from an earlier run's joblog\n"
    "  --prefer-history   with --history or --learn, its runtimes replace written\n"
    "                     estimates too\n"
    "  --resume JOBLOG    run only the jobs without a row of status 0 in JOBLOG,\n"
    "                     and append their rows to it\n"
    "  --resume-failed JOBLOG\n"
    "                     as --resume, and a job whose rows all failed runs again as\n"
    "                     the list now writes it, its command changed or not\n"
    "  --learn JOBLOG     take the estimates from JOBLOG as --history does, and\n"
    "                     append this run's rows to it\n"
    "  --timeout SECONDS  end a job still running after SECONDS (up to three decimals),\n"
    "                     with what it started\n"
    "  --timeout P%       end a job still running after P% of its estimate; both forms\n"
    "                     may be given, and the sooner ends the job\n"
    "  --retries N        run a job that failed again, up to N more times\n"
    "  --halt now|soon,fail|success=N[%]\n"
    "                     after N jobs (or N% of the jobs) failed or succeeded, start\n"
    "                     no more; now also ends the running ones\n"
    "  --group            each job's output, then its error output, whole when it\n"
    "                     ends (the default where standard output is a terminal)\n"
    "  --line-buffer      the jobs' output in whole lines as they come\n"
    "  --ungroup          the jobs write straight on the tool's streams (the default\n"
    "                     elsewhere; the fastest)\n"
    "  --tag              each line of a job's output headed by its number (or its values)\n"
    "                     and a tab\n"
    "  --quiet, --no-status\n"
    "                     no status line on a terminal\n"
    "  --cpus K           give each job K processors (a line's ESTIMATExK gives its own)\n"
    "  --no-backfill      start no job before one earlier in the policy's order\n"
    "  --verbose          one line per launch on standard error\n"
    "  --contain[=required]\n"
    "                     run the jobs in a process namespace of their own, which\n"
    "                     ends with the batch however it ends (Linux); required:\n"
    "                     exit 2 where the system refuses it\n"
    "  --help, --version\n";

OptionsOutcome wrong(const std::string& why) {
    std::fprintf(stderr, "scheduler-batch: %s\n", why.c_str());
    std::fputs(kUsage, stderr);
    printScheduleTypes();
    return OPTIONS_WRONG;
}

OptionsOutcome answer(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return OPTIONS_SHOWN;
}

enum OptionName {
    NO_SHELL,
    VERBOSE,
    PREFER_HISTORY,
    CONTAIN,
    RESULTS,
    JOBLOG,
    HISTORY,
    RESUME,
    TIMEOUT,
    RETRIES,
    HALT,
    QUIET,
    NO_STATUS,
    CPUS,
    NO_BACKFILL,
    GROUP,
    LINE_BUFFER,
    UNGROUP,
    TAG,
    RESUME_FAILED,
    LEARN,
    OPTION_COUNT
};

const char* const kOptionNames[OPTION_COUNT] = {"--no-shell", "--verbose", "--prefer-history", "--contain", "--results",
                                                "--joblog",   "--history", "--resume",         "--timeout",
                                                "--retries",  "--halt",    "--quiet",          "--no-status",
                                                "--cpus",     "--no-backfill",
                                                "--group",    "--line-buffer", "--ungroup",    "--tag",
                                                "--resume-failed", "--learn"};

// --contain takes its value only after "=": alone it asks for containment
// where the system allows it, so the next argument is never its value.
bool readContain(const Argument& argument, BatchOptions* options, std::string* error) {
    if (argument.value == nullptr || std::strcmp(argument.value, "preferred") == 0) {
        options->contain = CONTAIN_PREFERRED;
        return true;
    }
    if (std::strcmp(argument.value, "required") == 0) {
        options->contain = CONTAIN_REQUIRED;
        return true;
    }
    *error = std::string("--contain takes required or preferred, not \"") + argument.value + "\"";
    return false;
}

// Where each option that takes a path keeps it.
std::string* pathOption(int which, BatchOptions* options) {
    switch (which) {
    case RESULTS: return &options->resultsFolder;
    case JOBLOG: return &options->joblog;
    case HISTORY: return &options->history;
    case LEARN: return &options->learn;
    default: return &options->resume;
    }
}

// Reads one option, known by name, into *options.
bool readOption(OptionReader* reader, const Argument& argument, bool* seen, BatchOptions* options,
                std::string* error) {
    int which = findOption(argument, kOptionNames, OPTION_COUNT, seen, error);
    if (which < 0) return false;
    if (which == CONTAIN) return readContain(argument, options, error);
    if (which == NO_BACKFILL) {
        if (hasUnwantedValue(argument, error)) return false;
        options->backfill = false;
        return true;
    }
    if (which == GROUP || which == LINE_BUFFER || which == UNGROUP) {
        if (hasUnwantedValue(argument, error)) return false;
        int mode = which == GROUP ? OUTPUT_GROUP : which == LINE_BUFFER ? OUTPUT_LINES : OUTPUT_STRAIGHT;
        if (options->outputMode >= 0 && options->outputMode != mode) {
            *error = "one of --group, --line-buffer and --ungroup only";
            return false;
        }
        options->outputMode = mode;
        return true;
    }
    if (which == NO_SHELL || which == VERBOSE || which == PREFER_HISTORY || which == QUIET || which == NO_STATUS ||
        which == TAG) {
        if (hasUnwantedValue(argument, error)) return false;
        bool* flag = which == NO_SHELL         ? &options->noShell
                     : which == VERBOSE        ? &options->verbose
                     : which == PREFER_HISTORY ? &options->preferHistory
                     : which == TAG            ? &options->tag
                                               : &options->quiet;
        *flag = true;
        return true;
    }
    const char* value = optionValue(reader, argument, error);
    if (value == nullptr) return false;
    if ((which == RESUME && seen[RESUME_FAILED]) || (which == RESUME_FAILED && seen[RESUME])) {
        *error = "--resume-failed is --resume too; not both";
        return false;
    }
    if (which == RESUME_FAILED) options->resumeFailed = true;
    if (which == TIMEOUT) {
        // Given once as seconds and once as a percentage, the sooner ends a
        // job: the reader refuses a second of the same kind.
        seen[TIMEOUT] = false;
        return readTimeoutValue(value, &options->timeout, error);
    }
    if (which == RETRIES) {
        long long retries = 0;
        if (!readNumberIn(value, 0, 1000, "--retries", &retries, error)) return false;
        options->retries = static_cast<int>(retries);
        return true;
    }
    if (which == HALT) return readHaltRule(value, &options->halt, error);
    if (which == CPUS) {
        long long cpus = 0;
        if (!readNumberIn(value, 1, kMaxJobCpus, "--cpus", &cpus, error)) return false;
        options->cpus = static_cast<int>(cpus);
        return true;
    }
    if (*value == '\0') {
        *error = argument.name + " needs a value, not an empty one";
        return false;
    }
    *pathOption(which, options) = value;
    return true;
}

}  // namespace

OptionsOutcome readBatchOptions(int argc, char** argv, BatchOptions* options) {
    bool seen[OPTION_COUNT] = {};
    int operands = 0;
    std::string error;
    OptionReader reader = optionReader(argc, argv);
    for (Argument argument = nextArgument(&reader); argument.kind != ARGUMENT_END; argument = nextArgument(&reader)) {
        if (argument.kind == ARGUMENT_OPTION) {
            if (argument.name == "--help" || argument.name == "-h") return answer(kUsage + scheduleTypesText());
            if (argument.name == "--version") return answer(std::string("scheduler-batch ") + packageVersion() + "\n");
            if (!readOption(&reader, argument, seen, options, &error)) return wrong(error);
        } else if (operands == 0) {
            long long type = 0;
            if (!readNumberIn(argument.value, FIRST_COME_FIRST_SERVE, LONGEST_JOB_FIRST, "SCHEDULE_TYPE", &type,
                              &error)) {
                return wrong(error);
            }
            options->scheduleType = static_cast<int>(type);
            ++operands;
            int rest = argc - reader.at;
            if (hasGroupMarker(rest, argv + reader.at)) {
                options->commandForm = true;
                options->commandArguments.assign(argv + reader.at, argv + argc);
                break;
            }
        } else if (operands == 1) {
            options->jobFile = argument.value;
            ++operands;
        } else {
            return wrong(std::string("one job file only, not also \"") + argument.value + "\"");
        }
    }
    if (operands == 0) return wrong("no SCHEDULE_TYPE");
    // --resume and --learn write the rows to the joblog they read: a second
    // joblog would hold only part of the batch.
    const char* appending = options->resumeFailed ? "--resume-failed" : "--resume";
    if (!options->resume.empty() && !options->joblog.empty()) {
        return wrong(std::string(appending) + " appends to its own joblog; no --joblog with it");
    }
    if (!options->learn.empty() && !options->joblog.empty()) return wrong("--learn appends to its own joblog; no --joblog with it");
    if (!options->learn.empty() && !options->resume.empty()) {
        return wrong(std::string("--learn and ") + appending + " each append to a joblog of their own; not both");
    }
    if (!options->learn.empty() && !options->history.empty()) {
        return wrong("--learn takes its estimates from its own joblog; no --history with it");
    }
    if (options->preferHistory && options->history.empty() && options->learn.empty()) {
        return wrong("--prefer-history needs --history or --learn");
    }
    // A tag goes on lines the tool passes on itself.
    if (options->tag && options->outputMode == OUTPUT_STRAIGHT) return wrong("--tag needs the output held: not with --ungroup");
    if (options->tag && options->outputMode < 0) options->outputMode = OUTPUT_GROUP;
    // --results gives each job files of its own: nothing reaches the tool's streams.
    if (!options->resultsFolder.empty() && options->outputMode > OUTPUT_STRAIGHT) {
        return wrong("--results writes each job's output to its files: not with --group, --line-buffer or --tag");
    }
    return OPTIONS_RUN;
}

}  // namespace batch
