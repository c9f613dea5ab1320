// The wait-and-refill loop that runs the job list on the processor slots.
#ifndef DISPATCH_DISPATCHER_H
#define DISPATCH_DISPATCHER_H

#include <cstdint>

#include "dispatch/processor_slots.h"

// Starts the jobs in list order, one per slot, and gives each further job to
// the slot whose child ended first. Returns once no job is left to start and
// no child runs: true when every job was started pinned and its end seen,
// false when any failure was reported.
bool runJobs(ProcessorSlot* slots, int processorCount, const std::int32_t* jobs, int jobCount);

#endif
