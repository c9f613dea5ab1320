// The dispatcher's choice when jobs may need more than one processor: which
// waiting job starts (core/backfill.h) and on which free processors
// (core/processor_topology.h). A job of K holds K slots: the lowest, its
// lead, owns the child's handles and is the one waited on; the others are
// held by naming the lead, and fall free with it.
#ifndef DISPATCH_WIDE_DISPATCH_H
#define DISPATCH_WIDE_DISPATCH_H

#include <cstdint>
#include <vector>

#include "core/processor_topology.h"

struct Dispatch;
struct DispatchStep;

struct WideJobs {
    // Per dispatch position, kept as long as the dispatcher's job count.
    std::vector<int> widths;
    std::vector<std::int64_t> estimates;  // milliseconds, negative when unknown
    std::vector<char> taken;              // handed out
    bool backfill = true;
    std::vector<ProcessorPlace> places;  // per slot
    // Per slot: the lead slot of the job holding it, or -1. A slot whose
    // lead is free again is free: a lead falls free when its child's end is
    // handled or its start failed, and its companions with it.
    std::vector<int> slotLead;
    std::vector<std::int64_t> slotEnd;  // per lead slot: the predicted end, or kUnknownEnd
    std::int64_t now = 0;               // milliseconds; the caller sets it before each step
    std::vector<int> chosen;            // the last start's slots, ascending: chosenCount of them
    int chosenCount = 0;
};

// Makes `wide` ready for `slotCount` slots with `places` and `jobCount`
// positions of one processor and no estimate.
void beginWideJobs(WideJobs* wide, const std::vector<ProcessorPlace>& places, int jobCount);

// Adds a position at the end, as a fed share grows.
void addWideJob(WideJobs* wide, int width, std::int64_t estimate);

// The next start, as nextDispatchStep makes it when `dispatch->wide` is
// set; false when none can start now.
bool nextWideStart(Dispatch* dispatch, DispatchStep* step);

// The slots of the job whose lead is `lead`, ascending; returns how many.
int jobSlots(const Dispatch* dispatch, int lead, int* slots);

#endif
