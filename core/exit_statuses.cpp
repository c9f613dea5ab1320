/*
 * Constant tables, without logic, that pair each exit status of a program with the phrases for its
 * cases. Entries left out of an initialiser are zero, so a phrase list ends in null. An unused row
 * would read as status 0, so a reader must stop at the table's count and not look for an end mark.
 */
#include "core/exit_statuses.h"

// The count after the rows is written by hand and has to change with them. The row for reported
// failures already holds kMaxStatusCases phrases; one more would still compile but take the place
// of the closing null.
const ProgramStatuses kSchedulerStatuses = {
    "scheduler",
    {
        {RUN_ALL_JOBS_ENDED, {"every job was started pinned to its processor", "every job's end was seen"}},
        {RUN_FAILURE_REPORTED,
         {"a failure was reported", "a job could not be created, pinned, resumed or waited for",
          "the affinity query failed", "no processor among 0 to 15 was usable",
          "a line could not be written on standard output", "memory ran out"}},
        {RUN_USAGE_SHOWN, {"the command line was wrong", "the usage text was shown"}},
        {kInterruptedStatus, {"interrupted by signal n", "130 for ctrl-c"}},
    },
    4,
};

// A real run (--run) ends with the scheduler's own status instead.
const ProgramStatuses kPlanStatuses = {
    "scheduler-plan",
    {
        {0, {"the plans were printed", "every file asked for was written", "the help or the version was asked for"}},
        {1,
         {"no processor among 0 to 15 is usable", "a file could not be written", "the scheduler could not be run",
          "memory ran out"}},
        {2, {"the command line was wrong", "the usage text was shown"}},
    },
    3,
};

// Status 2 reaches past the usage text here: its phrases also name the job file and a missing
// allocation.
const ProgramStatuses kClusterStatuses = {
    "scheduler-cluster",
    {
        {RUN_ALL_JOBS_ENDED, {"every job ran and ended", "the help or the version was asked for"}},
        {RUN_FAILURE_REPORTED,
         {"a job did not run", "a node failed", "a launch failed", "standard output could not be written",
          "memory ran out"}},
        {RUN_USAGE_SHOWN, {"the command line was wrong", "the usage text was shown", "the job file", "no allocation"}},
        {kInterruptedStatus, {"interrupted by signal n"}},
    },
    4,
};

// Status 0 asks more here than in the scheduler's table: jobs must have exited 0, not merely
// ended.
const ProgramStatuses kBatchStatuses = {
    "scheduler-batch",
    {
        {0, {"every job ran and exited 0", "the help or the version was asked for"}},
        {1,
         {"a job failed", "a non-zero exit, a signal, a timeout, a failed start", "a system call failed",
          "a write on the joblog failed", "memory ran out"}},
        {2,
         {"the command line, the job list or a joblog read by", "the list has changed since the joblog of",
          "required was refused", "no job started"}},
        {kInterruptedStatus, {"interrupted by signal n"}},
    },
    4,
};

// Has no row for signals, so its count is three.
const ProgramStatuses kJobProgramStatuses = {
    "busyWork_64.exe",
    {
        {0, {"the time has passed", "the help was asked for"}},
        {1, {"the help could not be written on standard output"}},
        {2, {"not exactly one argument was given", "the usage text was shown"}},
    },
    3,
};
