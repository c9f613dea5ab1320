// Turning a job of the list into a start of the dispatcher's one launcher:
// its command line (through the system's shell, or split into words), its
// environment (the tool's own, with SCHEDULER_JOB, SCHEDULER_PROCESSOR and
// SCHEDULER_PROCESSORS),
// and its standard streams (input from the null device; output and error the
// tool's own, or the job's files under --results).
#ifndef BATCH_JOB_START_H
#define BATCH_JOB_START_H

#include <string>

#include "batch/batch_options.h"
#include "batch/job_output.h"
#include "core/job_file.h"
#include "dispatch/launcher.h"

namespace batch {

// How many times a start that fails for a passing cause is tried in all.
constexpr int kStartAttempts = 4;

struct JobStarter {
    bool noShell = false;
    std::string resultsFolder;  // empty: the tool's own streams
    std::string environment;    // the tool's, as a block without its final NUL, and without the names it sets
    HANDLE nullInput = nullptr;
    // Where the jobs' output is held to be passed on whole; null or
    // straight: the tool's own streams.
    JobOutput* output = nullptr;
    HANDLE errorOutput = nullptr;  // the jobs' standard error where it is not the tool's own, else null
};

// Opens the null device, makes the results folder and reads the
// environment. False with the failure reported.
bool prepareJobStarter(JobStarter* starter, const BatchOptions& options);

void closeJobStarter(JobStarter* starter);

// The command line that runs `job`'s command.
std::string jobCommandLine(const BatchJob& job, bool noShell);

// Starts `job` on `slot`, the `slotIndex`th, as startOnSlot does, pinned to
// the `count` processors listed (the slot's first among them); its failed
// steps are left in `failure` unreported. A results file that cannot be made
// fails the start as CreateFile.
LaunchResult startJob(JobStarter* starter, const BatchJob& job, ProcessorSlot* slot, const int* processors, int count,
                      int slotIndex, StartFailure* failure);

}  // namespace batch

#endif
