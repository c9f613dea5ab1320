// Reading scheduler-plan's command line, and its usage text.
#ifndef PLAN_PLAN_REQUEST_H
#define PLAN_PLAN_REQUEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/run_rules.h"
#include "tools/option_table.h"

namespace plan {

struct PlanRequest {
    int processorCount = 0;  // 1 to 16, with a job list up to the batch's most; 0: the processors it would use here
    const char* processorsText = nullptr;  // --processors as given
    const char* svgPath = nullptr;  // where the chart goes; "-" for standard output, null for nowhere
    const char* csvPath = nullptr;  // where the plans go as CSV; "-" for standard output, null for nowhere
    int runType = -1;               // the schedule type to run for real, 0 to 2; -1 for no run
    bool quiet = false;             // no status line during the run
    std::vector<std::int32_t> jobs;  // in command-line order, as the scheduler would run them
    const char* jobFile = nullptr;   // a job list of scheduler-batch to plan instead; "-" for standard input
    // `--jobs COMMAND... ::: VALUE...`: the jobs as scheduler-batch takes
    // them from its command line, every argument after --jobs as given.
    bool commandForm = false;
    std::vector<std::string> commandArguments;
    const char* historyPath = nullptr;  // with jobFile: a joblog the unknown estimates are taken from
    const char* joblogPath = nullptr;  // a run's joblog to draw and trace; "-" for standard input
    const char* tracePath = nullptr;   // where the run goes as a trace; "-" for standard output, null for nowhere
    std::string contain;  // with jobFile and a run: "--contain" or "--contain=MODE" for scheduler-batch
    int cpus = 0;           // with jobFile: the processors of a job whose line does not say; 0: 1, not given
    bool backfill = true;   // with jobFile: false for --no-backfill
    // With jobFile and a run: --timeout, --retries and --halt as read,
    // each "--NAME=VALUE", passed on to scheduler-batch.
    std::vector<std::string> batchRules;
    TimeoutRule timeout;  // what --timeout gave, to refuse a second of a kind
};

// Reads the options, wherever they stand before a "--", and every other
// argument as a duration: a whole number, negative ones included, where a
// value beyond the signed 32-bit range stands for the range's end, as the
// scheduler reads it. An option takes its value as the next argument or
// after "="; each may be given once. Wrong: an unknown option, a missing or
// out-of-range value, a word where a duration belongs, no duration,
// --processors with --run (the scheduler always uses its own processors),
// and any two of the chart, the CSV and the trace on standard output or on
// one path. With --jobs FILE the jobs are FILE's and no duration is given;
// --history only goes with it. --joblog FILE draws a run that was instead of
// making one: no duration, no --run and no --processors with it, and --csv
// only beside --jobs; --trace goes with --joblog or with --jobs and --run.
// When an argument after --jobs opens a group (":::" or "::::"), every
// argument from --jobs's value on is the command form of scheduler-batch,
// and the options end there; --joblog does not go with it.
// What it gives is the tools' one reading: STEP_END with *request holding
// what to plan, STEP_HELP, STEP_VERSION, or STEP_WRONG with *error saying
// what was wrong.
tools::OptionStep readPlanRequest(int argc, char** argv, PlanRequest* request, std::string* error);

// The usage text, naming the program as `programName`.
std::string planUsage(const char* programName);

}  // namespace plan

#endif
