// scheduler-batch's command line: `scheduler-batch [OPTIONS] SCHEDULE_TYPE [FILE]`,
// or `scheduler-batch [OPTIONS] SCHEDULE_TYPE [COMMAND...] ::: VALUE...` with
// the jobs on the command line.
#ifndef BATCH_BATCH_OPTIONS_H
#define BATCH_BATCH_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/run_rules.h"
#include "platform/containment.h"
#include "tools/option_table.h"

namespace batch {

struct BatchOptions {
    int scheduleType = 0;
    std::string jobFile;  // empty or "-": standard input
    // The jobs on the command line: every argument after SCHEDULE_TYPE, as
    // given, when one of them opens a group (":::" or "::::"). The tool's
    // options end at SCHEDULE_TYPE then: the rest is the command's.
    bool commandForm = false;
    std::vector<std::string> commandArguments;
    bool noShell = false;
    std::string resultsFolder;  // empty: the jobs write on the tool's own streams
    std::string joblog;         // empty: none
    std::string history;        // a joblog the estimates are taken from; empty: none
    bool preferHistory = false;  // history's runtimes replace written estimates too
    std::string resume;         // a joblog whose jobs that ended with status 0 are not run again, and which is appended to
    // With resume, --resume-failed: a job whose rows all failed runs again
    // as the list now writes it, even where its command has changed.
    bool resumeFailed = false;
    // --learn: a joblog that gives the estimates as --history does and takes
    // this run's rows after its own, as --resume's does; no job is left out.
    std::string learn;
    TimeoutRule timeout;        // none of either kind: no job is ended for its time
    HaltRule halt;
    int retries = 0;            // how many more times a failed job runs
    bool quiet = false;         // --quiet, --no-status: no status line
    int cpus = 1;               // the processors of a job whose line does not say
    bool backfill = true;       // false: --no-backfill, jobs start in the policy's order only
    // --group, --line-buffer, --ungroup; OUTPUT_AUTO: grouped where standard
    // output is a terminal, else straight through.
    int outputMode = -1;
    bool tag = false;           // --tag: each line headed by its job's number and a tab
    bool verbose = false;
    ContainmentMode contain = CONTAIN_OFF;  // --contain: preferred, --contain=required: required
};

// Reads the command line into `options`, with the tools' one result:
// STEP_END to run the batch; STEP_HELP or STEP_VERSION, whose answer
// (batchAnswer) is due on standard output; STEP_WRONG, said on standard
// error with the usage text.
tools::OptionStep readBatchOptions(int argc, char** argv, BatchOptions* options);

// The text that answers STEP_HELP or STEP_VERSION.
std::string batchAnswer(tools::OptionStep step);

}  // namespace batch

#endif
