// Running the real scheduler beside scheduler-plan on a job list and holding
// its launches against the plan.
#ifndef PLAN_PLAN_RUN_H
#define PLAN_PLAN_RUN_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "plan/policy_plans.h"

namespace plan {

struct MeasuredLaunch {
    std::int32_t seconds;  // as the launch line gives it
    std::int32_t mask;     // the processor's mask, as the launch line gives it
    double at;             // seconds from the first launch line's arrival to this one's
};

struct MeasuredRun {
    int scheduleType;
    std::vector<MeasuredLaunch> launches;  // in the order the lines arrived
    // Seconds from the first launch line's arrival to the end of the
    // scheduler's output, which closes as the scheduler ends: the measured
    // makespan. 0 when no job was launched.
    double end;
    int status;     // the scheduler's exit status
    int interrupt;  // the interrupt of this program passed on to the scheduler, 0 for none
};

// Where a run's output goes: the scheduler's own, and the status line.
struct RunOutput {
    std::FILE* passThrough;  // the scheduler's output, line by line; standard output unless the data take it
    bool liveView;           // a status line on standard error while it runs, where that is a terminal
};

// Runs the scheduler found in this program's directory with the schedule
// type and `jobs` (command-line order), passing its standard output through
// line by line to output.passThrough and writing on standard error the time
// each launch line arrived beside its prediction in `plan`, whose slot k has
// the processor mask slotMasks[k]. Returns false, with the failure reported,
// when the scheduler could not be started or followed to its end. An
// interrupt of this program while the scheduler runs is passed on to it, and
// the run ends as the scheduler's own run ends.
// Says, after the report of a failed start, which program `path` was and
// where it is looked for.
void reportProgramNotRun(const char* what, const char* path);

bool runScheduler(const std::int32_t* jobs, int jobCount, const PolicyPlan& plan,
                  const std::int32_t* slotMasks, const RunOutput& output, MeasuredRun* run);

// Whether every job was launched, in the planned order, on its planned
// processor: launch i with plan.jobs[i]'s duration on slotMasks[plan.plan[i].slot].
// On false, `reason` (room for `size` bytes) says where they first differ,
// and names the plan's first tie when it comes no later.
bool startedAsPlanned(const MeasuredRun& run, const PolicyPlan& plan, const std::int32_t* slotMasks,
                      char* reason, int size);

// Writes on standard error the measured makespan beside the planned one and
// whether every job started on the processor the plan gave it.
void printRunSummary(const MeasuredRun& run, const PolicyPlan& plan, const std::int32_t* slotMasks);

}  // namespace plan

#endif
