// The dispatcher's schedule on an idealised machine, worked out without
// running anything: every job takes exactly its duration (a non-positive one
// none), and starting one takes no time. The scheduler itself never consults
// it; tools that predict or split a batch do.
#ifndef CORE_DISPATCH_MODEL_H
#define CORE_DISPATCH_MODEL_H

#include <cstdint>

struct PlannedJob {
    int slot;            // 0 is the lowest slot
    std::int64_t start;  // after the run's start, in the durations' unit
    std::int64_t end;    // start plus the duration, or start for a non-positive one
};

// Plans `jobs`, taken in the order given, on `slotCount` slots as runJobs
// runs them: the first jobs go to slots 0, 1, ... at time 0; each further job
// goes to the slot that falls free first and, among slots falling free at the
// same moment, to the lowest. Entry i of `plan` receives job i. With no slot,
// every entry gets slot -1 and no time. Durations are in any one unit
// (seconds, milliseconds); an end that would pass INT64_MAX stays there.
void planJobs(const std::int64_t* jobs, int jobCount, int slotCount, PlannedJob* plan);

// The last end of `plan`, of milliseconds, in whole seconds rounded up: the
// makespan as the tools predict it, so that a prediction is never short of
// the run by a fraction of a second.
std::int64_t makespanSeconds(const PlannedJob* plan, int jobCount);

// The makespan in whole seconds, rounded up, that `milliseconds`, taken in
// the order given, are predicted to take on `slotCount` slots.
std::int64_t predictedMakespan(const std::int64_t* milliseconds, int jobCount, int slotCount);

#endif
