// One run of the scheduler, from the command line to the last job's end.
#ifndef SCHEDULER_RUN_SEQUENCE_H
#define SCHEDULER_RUN_SEQUENCE_H

// Exit statuses of a run.
enum RunStatus : int {
    RUN_ALL_JOBS_ENDED = 0,  // every job was started pinned and its end seen
    RUN_FAILURE_REPORTED = 1,
    RUN_USAGE_SHOWN = 2,
};

// Checks the command line, orders the jobs by the schedule type, reports the
// processors and the job list, and dispatches every job. Returns the exit
// status.
int runScheduler(int argc, char** argv);

#endif
