// The wait-and-refill loop that runs the job list on the processor slots.
#ifndef DISPATCH_DISPATCHER_H
#define DISPATCH_DISPATCHER_H

#include <cstdint>

#include "dispatch/processor_slots.h"

struct WideJobs;

// Starts the jobs in list order, one per slot, and gives each further job to
// the slot whose child ended first. Returns once no job is left to start and
// no child runs: true when every job was started pinned and its end seen,
// false when any failure was reported.
bool runJobs(ProcessorSlot* slots, int processorCount, const std::int32_t* jobs, int jobCount);

// The same loop, step by step, for a caller that starts each job itself
// (runJobs is one; scheduler-batch, whose jobs are any commands, another).
// Jobs are numbered from 0 in dispatch order. The arrays are the caller's,
// each with room for `slotCount` entries (`retries` for `jobCount`, or null
// where no start is ever tried again).
struct Dispatch {
    ProcessorSlot* slots = nullptr;
    int slotCount = 0;
    int jobCount = 0;
    int next = 0;               // the first job never handed out; only grows
    int* slotJob = nullptr;     // the job each busy slot runs
    HANDLE* handles = nullptr;  // entry i of both describes the same busy slot during a wait
    int* busySlot = nullptr;
    int* retries = nullptr;     // jobs to be tried again once a running job has ended, oldest first
    int retryFirst = 0;
    int retryCount = 0;
    bool heldBack = false;  // a start failed for a passing cause: none is tried until a job ends
    int endedSlot = -1;     // the slot whose end was handed out and is not yet freed, or -1
    bool stopped = false;   // no job is started any more; the running ones are waited for
    // Jobs that may need more than one processor, or backfilling
    // (dispatch/wide_dispatch.h); null: one processor a job, in list order.
    WideJobs* wide = nullptr;
    // Handles whose input also ends a wait (waitForChildOrInput), set by the
    // caller before each step; while there are any, no step is STEP_DONE.
    const HANDLE* inputs = nullptr;
    int inputCount = 0;
};

enum DispatchStepKind {
    STEP_START,        // start job `job` on slot `slot` now (startOnSlot, or launch)
    STEP_ENDED,        // the child of slot `slot`, running job `job`, has ended; its handles are still open
    STEP_WAITED_OUT,   // nothing ended within the wait's time
    STEP_WAIT_FAILED,  // the wait failed, with the error in GetLastError
    STEP_DONE,         // every job was handed out and no child runs
    STEP_INPUT,        // input `slot` of `inputs` is readable or at its end
};

struct DispatchStep {
    DispatchStepKind kind;
    int slot;
    int job;
};

void beginDispatch(Dispatch* dispatch, ProcessorSlot* slots, int slotCount, int jobCount, int* slotJob,
                   HANDLE* handles, int* busySlot, int* retries);

// What comes next: the lowest free slot gets the next job while one is left
// (with `wide`, the job and the slots nextWideStart chooses);
// otherwise the wait, for at most `milliseconds`, for the first busy slot's
// child to end, the lowest slot among those ended. The slot of an ended
// child is freed at the next call, so that the caller can read its end first.
DispatchStep nextDispatchStep(Dispatch* dispatch, DWORD milliseconds);

// Puts a job whose start failed for a passing cause back, to be tried first
// once a running job has ended. Returns false, with nothing changed, when no
// job runs whose end could come.
bool retryJobLater(Dispatch* dispatch, int job);

// Puts a job that ran and failed back, to be started again first, on the
// next slot to be free. Returns false, with nothing changed, where the
// caller keeps no jobs to try again.
bool runJobAgain(Dispatch* dispatch, int job);

// Starts no job any more, of the list or to be tried again: the steps left
// are the ends of the running ones, then STEP_DONE.
void stopStarting(Dispatch* dispatch);

// Whether a job is left to start.
bool jobLeftToStart(const Dispatch* dispatch);

// Ends every running child and frees its slot: after a failed wait, which
// would fail the same way again.
void stopRunningJobs(Dispatch* dispatch);

#endif
