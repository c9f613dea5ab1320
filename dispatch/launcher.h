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

// What a start needs besides its slot. The scheduler's jobs keep the
// defaults: a console of their own, whose streams are the null device, and
// the scheduler's environment.
struct StartRequest {
    char* commandLine = nullptr;  // CreateProcess may write into it
    char* environment = nullptr;  // an environment block, or null for the caller's own
    // With `ownStreams`, the child has these three as its standard input,
    // output and error, and a process group of its own instead of a console.
    bool ownStreams = false;
    HANDLE standardHandles[3] = {nullptr, nullptr, nullptr};
    // A job of more than one processor: the whole set it is pinned to, its
    // slot's processor among them. Null: the slot's processor alone.
    const int* processors = nullptr;
    int processorCount = 0;
};

// The failed steps of one start, each with its error as GetLastError gave
// it, saved before the cleanup that follows could change it.
struct StartFailure {
    const char* pinOperation = nullptr;  // the pin failed, and the child runs unpinned
    DWORD pinError = 0;
    const char* operation = nullptr;  // no child runs
    DWORD error = 0;
};

// The one start of any command line on `slot`'s processor, held, bound to
// the scheduler, pinned and let go, as `launch` describes, but reporting
// nothing: each failed step is left in `failure`, for the caller to report
// in its own words or, for a passing cause, to try again.
LaunchResult startOnSlot(ProcessorSlot* slot, const StartRequest& request, StartFailure* failure);

// Reports the failed steps of a start, in the order they were taken.
void reportStartFailure(const StartFailure& failure);

// Ends a busy slot's child, waits for its end and frees the slot.
void stopJob(ProcessorSlot* slot);

#endif
