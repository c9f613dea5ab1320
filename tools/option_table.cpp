/*
 * Declares every option once, as a row with its name, value kind, bounds and help text, and gives
 * each of the three tools a table of the options it takes. A tool's table holds ids, not rows: a
 * name is looked up among the tool's ids, and optionRow then leads from the id to the row. Rows
 * are found by position, so their order must be that of OptionId; a row moved alone would give its
 * neighbours each other's names and kinds. A new option therefore needs an id, a row in the same
 * place and an entry in the list of each tool that takes it. The tables are constant, and only the
 * upper bound that optionHigh gives may be worked out while the program runs.
 */
#include "tools/option_table.h"

#include "core/job_file.h"
#include "platform/batch_system.h"

namespace tools {

namespace {

// Indexed by OptionId. An option two tools share is declared here once, so
// that it reads, and is told, the same in each.
const OptionRow kRows[OPTION_COUNT] = {
    {"--help", "-h", VALUE_NONE, nullptr, 0, 0, "this text, on standard output"},
    {"--version", nullptr, VALUE_NONE, nullptr, 0, 0, "the program's name and version"},
    {"--processors", nullptr, VALUE_PROCESSORS, "N", 1, kBatchProcessorsMost,
     "plan for N processors instead of this machine's: up to 16, as\n"
     "the scheduler runs; with --jobs, up to as many as scheduler-batch\n"
     "runs at once"},
    {"--svg", nullptr, VALUE_FILE, "FILE", 0, 0, "the chart of every policy as SVG; - is standard output"},
    {"--csv", nullptr, VALUE_FILE, "FILE", 0, 0, "every policy's plan as CSV, a row per job; - is standard output"},
    {"--run", nullptr, VALUE_NUMBER, "SCHEDULE_TYPE", 0, 2,
     "also run the scheduler with SCHEDULE_TYPE and measure it (with\n"
     "--jobs, scheduler-batch)"},
    {"--jobs", nullptr, VALUE_FILE, "FILE", 0, 0,
     "the jobs of a job list of scheduler-batch, ESTIMATE COMMAND a\n"
     "line; - is standard input"},
    {"--trace", nullptr, VALUE_FILE, "FILE", 0, 0,
     "the run, of --joblog or of --jobs --run, as Trace Event JSON; - is\n"
     "standard output"},
    {"--joblog", nullptr, VALUE_FILE, "JOBLOG", 0, 0,
     "draw the run of a joblog of scheduler-batch or scheduler-cluster,\n"
     "a lane per processor (and node); with --jobs FILE, the list's plan\n"
     "under the run's policy is drawn above it"},
    {"--rerun-lost", nullptr, VALUE_NONE, nullptr, 0, 0,
     "run once more, on the nodes still up, the jobs a failed node lost"},
    {"--static-shares", nullptr, VALUE_NONE, nullptr, 0, 0,
     "give each node its whole share at the start, not its jobs\n"
     "as its processors fall free"},
    {"--node-timeout", nullptr, VALUE_NUMBER, "SECONDS", 1, 999999999,
     "a node whose batch tells nothing for SECONDS while it runs a\n"
     "job is lost: its jobs go to the nodes still up"},
    {"--no-shell", nullptr, VALUE_NONE, nullptr, 0, 0, "split each command into words and run it without the shell"},
    {"--results", nullptr, VALUE_FOLDER, "DIR", 0, 0, "job N writes DIR/N.out and DIR/N.err"},
    {"--joblog", nullptr, VALUE_FILE, "FILE", 0, 0, "a CSV row for each job as it ends"},
    {"--history", nullptr, VALUE_FILE, "JOBLOG", 0, 0, "take the estimates of - from an earlier run's joblog"},
    {"--prefer-history", nullptr, VALUE_NONE, nullptr, 0, 0,
     "with --history or --learn, its runtimes replace written\n"
     "estimates too"},
    {"--resume", nullptr, VALUE_FILE, "JOBLOG", 0, 0,
     "run only the jobs without a row of status 0 in JOBLOG,\n"
     "and append their rows to it"},
    {"--resume-failed", nullptr, VALUE_FILE, "JOBLOG", 0, 0,
     "as --resume, and a job whose rows all failed runs again as\n"
     "the list now writes it, its command changed or not"},
    {"--learn", nullptr, VALUE_FILE, "JOBLOG", 0, 0,
     "take the estimates from JOBLOG as --history does, and\n"
     "append this run's rows to it"},
    {"--timeout", nullptr, VALUE_TIMEOUT, "SECONDS|P%", 0, 0,
     "end a job still running after SECONDS (up to three decimals),\n"
     "or after P% of its estimate, with what it started; both forms\n"
     "may be given, and the sooner ends the job"},
    {"--retries", nullptr, VALUE_NUMBER, "N", 0, 1000, "run a job that failed again, up to N more times"},
    {"--halt", nullptr, VALUE_HALT, "now|soon,fail|success=N[%]", 0, 0,
     "after N jobs (or N% of the jobs) failed or succeeded, start\n"
     "no more; now also ends the running ones"},
    {"--group", nullptr, VALUE_NONE, nullptr, 0, 0,
     "each job's output, then its error output, whole when it\n"
     "ends (the default where standard output is a terminal)"},
    {"--line-buffer", nullptr, VALUE_NONE, nullptr, 0, 0, "the jobs' output in whole lines as they come"},
    {"--ungroup", nullptr, VALUE_NONE, nullptr, 0, 0,
     "the jobs write straight on the tool's streams (the default\n"
     "elsewhere; the fastest)"},
    {"--tag", nullptr, VALUE_NONE, nullptr, 0, 0,
     "each line of a job's output headed by its number (or its values)\n"
     "and a tab"},
    {"--quiet", nullptr, VALUE_NONE, nullptr, 0, 0, "no status line on a terminal"},
    {"--no-status", nullptr, VALUE_NONE, nullptr, 0, 0, ""},
    {"--cpus", nullptr, VALUE_NUMBER, "K", 1, kMaxJobCpus,
     "give each job K processors (a line's ESTIMATExK gives its own)"},
    {"--no-backfill", nullptr, VALUE_NONE, nullptr, 0, 0, "start no job before one earlier in the policy's order"},
    {"--verbose", nullptr, VALUE_NONE, nullptr, 0, 0, "one line per launch on standard error"},
    {"--contain", nullptr, VALUE_CONTAIN, nullptr, 0, 0,
     "run the jobs in a process namespace of their own, which\n"
     "ends with the batch however it ends (Linux); required:\n"
     "exit 2 where the system refuses it"},
};

// An id missing here makes the option unknown to scheduler-batch, even though its row exists:
// --jobs and --processors are refused that way. OPTION_JOBLOG is the "--joblog" that is written;
// OPTION_DRAWN_JOBLOG has the same spelling and must not stand in the same list, since a search by
// name would stop at the first of the two.
const OptionId kBatchOptions[] = {
    OPTION_NO_SHELL,  OPTION_RESULTS,   OPTION_JOBLOG,      OPTION_HISTORY,   OPTION_PREFER_HISTORY,
    OPTION_RESUME,    OPTION_RESUME_FAILED, OPTION_LEARN,   OPTION_TIMEOUT,   OPTION_RETRIES,
    OPTION_HALT,      OPTION_GROUP,     OPTION_LINE_BUFFER, OPTION_UNGROUP,   OPTION_TAG,
    OPTION_QUIET,     OPTION_NO_STATUS, OPTION_CPUS,        OPTION_NO_BACKFILL, OPTION_VERBOSE,
    OPTION_CONTAIN,   OPTION_HELP,      OPTION_VERSION,
};

// --resume-failed is --resume with more; a second joblog to append to, or
// a second way of passing output on, would leave part of the batch out.
const OptionConflict kBatchConflicts[] = {
    {OPTION_GROUP, OPTION_LINE_BUFFER, OPTION_UNGROUP, "one of --group, --line-buffer and --ungroup only"},
    {OPTION_RESUME, OPTION_RESUME_FAILED, OPTION_COUNT, "--resume-failed is --resume too; not both"},
};

// The counts are worked out from the arrays, so a line added to either list needs no number
// changed here. The closing OPTION_COUNT says that no option of this tool starts a command form;
// in a conflict the same value fills the unused third place.
const ToolTable kBatchTable = {"scheduler-batch", kBatchOptions, sizeof kBatchOptions / sizeof kBatchOptions[0],
                               kBatchConflicts, sizeof kBatchConflicts / sizeof kBatchConflicts[0], OPTION_COUNT};

// Here "--joblog" is OPTION_DRAWN_JOBLOG, a joblog to read and draw, not one to write. Options
// shared with scheduler-batch, such as --timeout and --retries, use the same rows, so a change to
// one of those rows changes both tools.
const OptionId kPlanOptions[] = {
    OPTION_PROCESSORS, OPTION_SVG,     OPTION_CSV,     OPTION_RUN,  OPTION_QUIET,       OPTION_JOBS,
    OPTION_HISTORY,    OPTION_CPUS,    OPTION_NO_BACKFILL, OPTION_CONTAIN, OPTION_TIMEOUT, OPTION_RETRIES,
    OPTION_HALT,       OPTION_DRAWN_JOBLOG, OPTION_TRACE, OPTION_HELP, OPTION_VERSION,
};

// --jobs COMMAND... ::: VALUE...: the jobs as scheduler-batch takes them
// from its command line.
const ToolTable kPlanTable = {"scheduler-plan", kPlanOptions, sizeof kPlanOptions / sizeof kPlanOptions[0], nullptr, 0,
                              OPTION_JOBS};

// "--joblog" is again the one that is written. Of the two resuming options only --resume is
// listed, so --resume-failed is unknown to this tool.
const OptionId kClusterOptions[] = {
    OPTION_RERUN_LOST, OPTION_JOBS,    OPTION_JOBLOG,  OPTION_RESUME,  OPTION_STATIC_SHARES, OPTION_NODE_TIMEOUT,
    OPTION_HALT,       OPTION_NO_SHELL, OPTION_TIMEOUT, OPTION_CONTAIN, OPTION_RESULTS,      OPTION_CPUS,
    OPTION_RETRIES,    OPTION_GROUP,   OPTION_LINE_BUFFER, OPTION_UNGROUP, OPTION_TAG,        OPTION_HELP,
    OPTION_VERSION,
};

// The null list of conflicts goes with a count of 0, which keeps the reader from following the
// pointer; the two must change together. With OPTION_COUNT as its last member, --jobs takes just a
// file here, and words from ::: on are not gathered into a command as they are for scheduler-plan.
const ToolTable kClusterTable = {"scheduler-cluster", kClusterOptions,
                                 sizeof kClusterOptions / sizeof kClusterOptions[0], nullptr, 0, OPTION_COUNT};

}  // namespace

// `id` must be below OPTION_COUNT, which is one past the last row; a search that found nothing
// returns just that value, so it has to be tested before the call. The row lives as long as the
// program, and the reference may be kept.
const OptionRow& optionRow(OptionId id) { return kRows[id]; }

// kBatchProcessorsMost in a row stands for a limit that is asked of maxBatchProcessors at run
// time, which a constant table cannot hold. The test is by value, so any row with that same
// `high`, not just that of --processors, gets the run-time limit. Code that checks or prints a
// bound should call this rather than read `high` itself; `low` needs no such step.
long long optionHigh(const OptionRow& row) {
    return row.high == kBatchProcessorsMost ? static_cast<long long>(maxBatchProcessors()) : row.high;
}

// This and the two functions below are the only way to the tables from other source files, as the
// tables themselves are local to this one. Each returns a reference to a constant that lasts as
// long as the program, so nothing is copied or freed.
const ToolTable& batchTable() { return kBatchTable; }

// The one table with a commandOption: --jobs followed by a command and a group marker takes the
// rest of the command line as the jobs.
const ToolTable& planTable() { return kPlanTable; }

const ToolTable& clusterTable() { return kClusterTable; }

}  // namespace tools
