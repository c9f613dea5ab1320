#include "core/backfill.h"

#include <algorithm>
#include <vector>

namespace {

// The reservation of a job of `width`: the earliest time enough processors
// are free for it, and how many of those it leaves over. False when no
// estimate frees enough.
bool reserve(int width, int freeCount, const RunningJob* running, int runningCount, std::int64_t now,
             std::int64_t* shadow, int* extra) {
    std::vector<RunningJob> byEnd(running, running + runningCount);
    std::sort(byEnd.begin(), byEnd.end(),
              [](const RunningJob& a, const RunningJob& b) { return a.end < b.end; });
    int available = freeCount;
    std::size_t i = 0;
    while (available < width && i < byEnd.size()) {
        std::int64_t end = byEnd[i].end;
        if (end == kUnknownEnd) return false;
        // Jobs that end at one moment free their processors together.
        while (i < byEnd.size() && byEnd[i].end == end) available += byEnd[i++].width;
        *shadow = std::max(end, now);
    }
    if (available < width) return false;
    *extra = available - width;
    return true;
}

}  // namespace

int nextToStart(const WaitingJob* waiting, int waitingCount, int freeCount, const RunningJob* running,
                int runningCount, std::int64_t now, bool backfill) {
    if (waitingCount == 0 || freeCount == 0) return -1;
    if (waiting[0].width <= freeCount) return 0;
    if (!backfill) return -1;
    std::int64_t shadow = now;
    int extra = 0;
    if (!reserve(waiting[0].width, freeCount, running, runningCount, now, &shadow, &extra)) return -1;
    for (int i = 1; i < waitingCount; ++i) {
        const WaitingJob& job = waiting[i];
        if (job.estimate < 0 || job.width > freeCount) continue;
        if (now + job.estimate <= shadow || job.width <= extra) return i;
    }
    return -1;
}
