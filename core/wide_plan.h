// The batch's schedule of jobs of several processors, worked out without
// running anything, as the dispatcher runs them: the same choice of the next
// job (core/backfill.h) and of its processors (core/processor_topology.h),
// every job taking exactly its duration and every start no time.
#ifndef CORE_WIDE_PLAN_H
#define CORE_WIDE_PLAN_H

#include <cstdint>
#include <vector>

#include "core/dispatch_model.h"
#include "core/processor_topology.h"

// Plans `jobCount` jobs, in dispatch order, on the processors of `places`:
// job i runs for `durations[i]` on `widths[i]` processors; `estimates[i]`
// is what the dispatcher knows of it (negative: unknown, which is never
// started early and holds any reservation behind it). An end frees its
// processors alone, the earliest first and the lowest slot on a tie, and
// what can start then starts, as the dispatcher takes each end. Entry i of
// `plan` gets job i's first slot and times, entry i of `sets` its slots,
// ascending. Every width must be from 1 to the number of places.
void planWideJobs(const std::int64_t* durations, const std::int64_t* estimates, const int* widths, int jobCount,
                  const std::vector<ProcessorPlace>& places, bool backfill, PlannedJob* plan,
                  std::vector<std::vector<int>>* sets);

#endif
