// One run of the scheduler, from the command line to the last job's end.
#ifndef SCHEDULER_RUN_SEQUENCE_H
#define SCHEDULER_RUN_SEQUENCE_H

// Checks the command line, orders the jobs by the schedule type, reports the
// processors and the job list, and dispatches every job. Returns the exit
// status.
int runScheduler(int argc, char** argv);

#endif
