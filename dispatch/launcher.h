// Starting one job on one processor slot.
#ifndef DISPATCH_LAUNCHER_H
#define DISPATCH_LAUNCHER_H

#include <cstdint>

#include "dispatch/processor_slots.h"

// The program every job runs, with the job's duration as its one argument.
#define JOB_PROGRAM_NAME "busyWork_64.exe"

enum LaunchResult {
    LAUNCH_PINNED,    // the job runs, confined to the slot's processor
    LAUNCH_UNPINNED,  // the job runs, but pinning failed and was reported
    LAUNCH_FAILED,    // no job runs; the failure was reported and the slot is free
};

// Starts the job program for `seconds` on `slot`'s processor: created held,
// pinned, then let go, so that none of its code runs anywhere else. Every
// failed step is reported. On LAUNCH_PINNED and LAUNCH_UNPINNED the slot is
// busy and owns the child's handles; on LAUNCH_FAILED the slot stays free and
// no child of the launch is left.
LaunchResult launch(ProcessorSlot* slot, std::int32_t seconds);

// Ends a busy slot's child, waits for its end and frees the slot.
void stopJob(ProcessorSlot* slot);

#endif
