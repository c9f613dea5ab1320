// The processor pool: one slot per usable processor among the lowest 16, each
// running at most one job at a time.
#ifndef DISPATCH_PROCESSOR_SLOTS_H
#define DISPATCH_PROCESSOR_SLOTS_H

#include <cstdint>

#include "core/processor_limit.h"
#include "platform/platform.h"

struct ProcessorSlot {
    // The mask that the scheduler's launch line shows: 1 << `processor`, one
    // bit, for every slot of the scheduler's table (processors 0 to 15). A
    // slot of scheduler-batch on a processor past the mask's 31 value bits
    // holds 0: the batch pins by `processor` and never shows a mask.
    std::int32_t affinityMask;
    PROCESS_INFORMATION processInfo;  // the running child's handles and ids
    std::int32_t isFree;              // 0 exactly while a launched child's end is unhandled
    int processor;                    // the processor's number, which the launcher pins the child to
};

// Reads the scheduler's own process affinity mask. On failure reports
// "GetProcessAffinityMask" and returns false.
bool readProcessAffinityMask(DWORD_PTR* mask);

// Writes the number of every processor among 0 to 15 that `mask` allows to
// `processors` (room for kMaxProcessorSlots), lowest first; returns how many.
// The one reading of a mask: the slot table and the tests' view of the
// machine both come from it.
int listUsableProcessors(DWORD_PTR mask, int* processors);

// The banner: the mask's low 32 bits, the processor count and the process id.
void printBanner(DWORD_PTR mask, int processorCount, DWORD processId);

// Fills `slots` (room for kMaxProcessorSlots) with one free slot per set bit
// among bits 0 to 15 of `mask`, lowest processor first; returns their number.
int initProcessorSlots(DWORD_PTR mask, ProcessorSlot* slots);

// Closes the ended child's thread handle, then its process handle, and frees
// the slot.
void releaseSlot(ProcessorSlot* slot);

#endif
