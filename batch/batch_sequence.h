// One run of scheduler-batch, from its command line to the last job's end.
#ifndef BATCH_BATCH_SEQUENCE_H
#define BATCH_BATCH_SEQUENCE_H

namespace batch {

// Reads the command line and the job list, then runs every job on the
// dispatcher and returns the exit status: 0 when every job ran and exited 0,
// 1 when a job failed or a system call did, 2 when the command line or the
// job list was wrong. An interrupt ends the process by its signal instead.
int runBatch(int argc, char** argv);

}  // namespace batch

#endif
