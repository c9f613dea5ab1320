/*
 * Reads the arguments one step at a time through the tools' shared option table and sorts the
 * operands itself: first the schedule type, then at most one job file, unless a group marker hands
 * the rest of the line to the command. Options may come in any order, so takeOptions copies them
 * once the loop has ended, and the checks of one option against another follow it. A wrong line is
 * said at once through wrong(), while the answer to help or version is left to the caller, who
 * gets it from batchAnswer.
 */
#include "batch/batch_options.h"

#include <cstdio>
#include <cstring>

#include "batch/job_output.h"
#include "core/command_line.h"
#include "core/job_file.h"
#include "core/command_values.h"
#include "core/options.h"
#include "tools/option_table.h"

namespace batch {

namespace {

const char kSynopsis[] =
    "usage: scheduler-batch [OPTIONS] SCHEDULE_TYPE [FILE]\n"
    "       scheduler-batch [OPTIONS] SCHEDULE_TYPE [COMMAND...] ::: VALUE... | :::: FILE...\n"
    "Runs each line of FILE (standard input without FILE or with -), ESTIMATE COMMAND,\n"
    "pinned to a processor of its own, next job in policy order. With ::: or ::::, runs\n"
    "COMMAND once for each combination of values ({} {N} {.} {/} {//} {#} replaced).\n";

std::string usage() { return kSynopsis + tools::optionLines(tools::batchTable()); }

// Gives back STEP_WRONG itself, so that a caller reports and leaves in one return statement.
tools::OptionStep wrong(const std::string& why) {
    std::fprintf(stderr, "scheduler-batch: %s\n", why.c_str());
    std::fputs(usage().c_str(), stderr);
    printScheduleTypes();
    return tools::STEP_WRONG;
}

// Takes what the reader read into the batch's own options.
void takeOptions(const tools::ToolOptions& read, BatchOptions* options) {
    options->noShell = read.given[tools::OPTION_NO_SHELL];
    options->verbose = read.given[tools::OPTION_VERBOSE];
    options->preferHistory = read.given[tools::OPTION_PREFER_HISTORY];
    options->tag = read.given[tools::OPTION_TAG];
    options->quiet = read.given[tools::OPTION_QUIET] || read.given[tools::OPTION_NO_STATUS];
    options->backfill = !read.given[tools::OPTION_NO_BACKFILL];
    options->contain = read.contain;
    options->timeout = read.timeout;
    options->halt = read.halt;
    // Copied only when given, here and for --cpus, so that the defaults of BatchOptions, 0 retries
    // and 1 processor, stay otherwise.
    if (read.given[tools::OPTION_RETRIES]) options->retries = static_cast<int>(read.number[tools::OPTION_RETRIES]);
    if (read.given[tools::OPTION_CPUS]) options->cpus = static_cast<int>(read.number[tools::OPTION_CPUS]);
    // Where more than one of these three is marked as given, the last assignment wins: --ungroup
    // over --line-buffer over --group, whatever their order on the command line.
    if (read.given[tools::OPTION_GROUP]) options->outputMode = OUTPUT_GROUP;
    if (read.given[tools::OPTION_LINE_BUFFER]) options->outputMode = OUTPUT_LINES;
    if (read.given[tools::OPTION_UNGROUP]) options->outputMode = OUTPUT_STRAIGHT;
    options->resumeFailed = read.given[tools::OPTION_RESUME_FAILED];
    struct Path {
        tools::OptionId id;
        std::string* kept;
    };
    // --resume and --resume-failed keep their path in the same field; with both given, the one of
    // --resume-failed stays, being copied last.
    const Path paths[] = {{tools::OPTION_RESULTS, &options->resultsFolder}, {tools::OPTION_JOBLOG, &options->joblog},
                          {tools::OPTION_HISTORY, &options->history},       {tools::OPTION_LEARN, &options->learn},
                          {tools::OPTION_RESUME, &options->resume},         {tools::OPTION_RESUME_FAILED, &options->resume}};
    for (const Path& path : paths) {
        if (read.given[path.id]) *path.kept = read.text[path.id];
    }
}

}  // namespace

std::string batchAnswer(tools::OptionStep step) {
    if (step == tools::STEP_VERSION) return std::string("scheduler-batch ") + packageVersion() + "\n";
    return usage() + scheduleTypesText();
}

tools::OptionStep readBatchOptions(int argc, char** argv, BatchOptions* options) {
    tools::ToolOptions read;
    int operands = 0;
    std::string error;
    OptionReader reader = optionReader(argc, argv);
    const char* operand = nullptr;
    for (tools::OptionStep step = tools::readOptions(&reader, tools::batchTable(), &read, &operand, &error);
         step != tools::STEP_END; step = tools::readOptions(&reader, tools::batchTable(), &read, &operand, &error)) {
        if (step == tools::STEP_HELP || step == tools::STEP_VERSION) return step;
        if (step == tools::STEP_WRONG) return wrong(error);
        if (operands == 0) {
            long long type = 0;
            if (!readNumberIn(operand, FIRST_COME_FIRST_SERVE, LONGEST_JOB_FIRST, "SCHEDULE_TYPE", &type, &error)) {
                return wrong(error);
            }
            options->scheduleType = static_cast<int>(type);
            ++operands;
            // For the six arguments program, type, echo, :::, a, b, reader.at is 2 here and rest
            // is 4, so the command form takes "echo ::: a b" whole.
            int rest = argc - reader.at;
            if (hasGroupMarker(rest, argv + reader.at)) {
                options->commandForm = true;
                options->commandArguments.assign(argv + reader.at, argv + argc);
                // Leaves only the loop: the options read before SCHEDULE_TYPE are still taken and
                // checked below.
                break;
            }
        } else if (operands == 1) {
            options->jobFile = operand;
            ++operands;
        } else {
            return wrong(std::string("one job file only, not also \"") + operand + "\"");
        }
    }
    takeOptions(read, options);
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
    // --learn counts as a source too: takeHistory applies its rows under the same preference.
    if (options->preferHistory && options->history.empty() && options->learn.empty()) {
        return wrong("--prefer-history needs --history or --learn");
    }
    // A tag goes on lines the tool passes on itself.
    if (options->tag && options->outputMode == OUTPUT_STRAIGHT) return wrong("--tag needs the output held: not with --ungroup");
    // A mode still unset becomes grouped here, ahead of the next check, so that --tag with
    // --results is refused there.
    if (options->tag && options->outputMode < 0) options->outputMode = OUTPUT_GROUP;
    // --results gives each job files of its own: nothing reaches the tool's streams.
    if (!options->resultsFolder.empty() && options->outputMode > OUTPUT_STRAIGHT) {
        return wrong("--results writes each job's output to its files: not with --group, --line-buffer or --tag");
    }
    return tools::STEP_END;
}

}  // namespace batch
