// Which waiting job starts next when jobs need more than one processor: the
// first in the policy's order when enough processors are free; otherwise,
// with backfilling, a later one that cannot delay it (EASY backfilling).
// The batch and the plan both decide by it, so that a plan whose estimates
// hold is the run.
#ifndef CORE_BACKFILL_H
#define CORE_BACKFILL_H

#include <cstdint>

// An end that no estimate predicts.
constexpr std::int64_t kUnknownEnd = INT64_MAX;

struct RunningJob {
    std::int64_t end;  // predicted, in milliseconds on the caller's clock; kUnknownEnd without an estimate
    int width;         // its processors
};

struct WaitingJob {
    std::int64_t estimate;  // milliseconds, or negative when unknown
    int width;
};

// Returns the index among `waiting` (in the policy's order) of the job to
// start at `now` on `freeCount` free processors, or -1 for none. The first
// starts when it fits. Without `backfill` no other does. With it, the first
// is reserved the earliest time at which the running jobs' estimates free
// enough processors for it, and a later job with an estimate that fits now
// starts if it ends by that time or takes no more than the processors the
// reserved job leaves over then. A running job without an estimate is taken
// never to end, so that nothing is started early on a guess.
int nextToStart(const WaitingJob* waiting, int waitingCount, int freeCount, const RunningJob* running,
                int runningCount, std::int64_t now, bool backfill);

#endif
