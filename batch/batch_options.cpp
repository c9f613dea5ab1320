#include "batch/batch_options.h"

#include <cstdio>
#include <cstring>

#include "core/command_line.h"

namespace batch {

namespace {

const char kUsage[] =
    "usage: scheduler-batch [OPTIONS] SCHEDULE_TYPE [FILE]\n"
    "Runs each line of FILE (standard input without FILE or with -), ESTIMATE COMMAND,\n"
    "pinned to a processor of its own, next job in policy order.\n"
    "  --no-shell         split each command into words and run it without the shell\n"
    "  --results DIR      job N writes DIR/N.out and DIR/N.err\n"
    "  --joblog FILE      a CSV row for each job as it ends\n"
    "  --timeout SECONDS  end a job still running after SECONDS, with what it started\n"
    "  --verbose          one line per launch on standard error\n"
    "  --help, --version\n";

OptionsOutcome wrong(const char* what, const char* word) {
    std::fprintf(stderr, "scheduler-batch: %s%s%s\n", what, word != nullptr ? ": " : "", word != nullptr ? word : "");
    std::fputs(kUsage, stderr);
    printScheduleTypes();
    return OPTIONS_WRONG;
}

bool readWholeSeconds(const char* text, std::int64_t* seconds) {
    std::size_t length = std::strlen(text);
    if (length == 0 || length > 9) return false;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    *seconds = value;
    return value > 0;
}

}  // namespace

OptionsOutcome readBatchOptions(int argc, char** argv, BatchOptions* options) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const char* option = argv[i];
        if (std::strcmp(option, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(option, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return OPTIONS_SHOWN;
        }
        if (std::strcmp(option, "--version") == 0) {
            std::puts("scheduler-batch 1.0.0");
            return OPTIONS_SHOWN;
        }
        if (std::strcmp(option, "--no-shell") == 0) {
            options->noShell = true;
            continue;
        }
        if (std::strcmp(option, "--verbose") == 0) {
            options->verbose = true;
            continue;
        }
        bool takesValue = std::strcmp(option, "--results") == 0 || std::strcmp(option, "--joblog") == 0 ||
                          std::strcmp(option, "--timeout") == 0;
        if (!takesValue) return wrong("unknown option", option);
        if (i + 1 >= argc) return wrong("a value is missing after", option);
        const char* value = argv[++i];
        if (std::strcmp(option, "--results") == 0) options->resultsFolder = value;
        if (std::strcmp(option, "--joblog") == 0) options->joblog = value;
        if (std::strcmp(option, "--timeout") == 0 && !readWholeSeconds(value, &options->timeoutSeconds)) {
            return wrong("the timeout is not a whole number of seconds above 0", value);
        }
        if (*value == '\0') return wrong("an empty value after", option);
    }
    if (i >= argc) return wrong("the schedule type is missing", nullptr);
    const char* type = argv[i++];
    if (std::strlen(type) != 1 || type[0] < '0' || type[0] > '2') {
        return wrong("the schedule type is not 0, 1 or 2", type);
    }
    options->scheduleType = type[0] - '0';
    if (i < argc) options->jobFile = argv[i++];
    if (i < argc) return wrong("more than one job file", argv[i]);
    return OPTIONS_RUN;
}

}  // namespace batch
