/*
 * Simulates a batch on a clock that jumps from one job's end to the next. planWideJobs starts what
 * it can at time 0, then repeatedly takes the earliest end, frees that job's slots and lets
 * startWhatCan fill them again. The waiting list, the free flags and the running list carry the
 * state between these calls. Real durations move the clock, while the choice of the next job sees
 * only estimates, as it would in a real run.
 */
#include "core/wide_plan.h"

#include <algorithm>

#include "core/backfill.h"

namespace {

struct PlannedRun {
    int job;
    int lead;  // its lowest slot
    std::int64_t end;
    std::int64_t predicted;  // by its estimate, or kUnknownEnd
};

// Starts every job that may start at `now`, one at a time, as the
// dispatcher's steps do.
void startWhatCan(const std::int64_t* durations, const std::int64_t* estimates, const int* widths,
                  const std::vector<ProcessorPlace>& places, bool backfill, std::int64_t now,
                  std::vector<int>* waiting, std::vector<char>* isFree, std::vector<PlannedRun>* running,
                  PlannedJob* plan, std::vector<std::vector<int>>* sets) {
    std::vector<int> chosen(places.size());
    for (;;) {
        // Everything offered is rebuilt on each pass, because the start before it changed the free
        // slots, the waiting jobs and the running ones.
        int freeCount = static_cast<int>(std::count(isFree->begin(), isFree->end(), 1));
        std::vector<WaitingJob> offered;
        for (int job : *waiting) offered.push_back(WaitingJob{estimates[job], widths[job]});
        std::vector<RunningJob> ends;
        for (const PlannedRun& run : *running) ends.push_back(RunningJob{run.predicted, widths[run.job]});
        // The result is a position in `waiting`, not a job number; the two differ as soon as an
        // earlier job has left the list.
        int pick = nextToStart(offered.data(), static_cast<int>(offered.size()), freeCount, ends.data(),
                               static_cast<int>(ends.size()), now, backfill);
        if (pick < 0) return;
        int job = (*waiting)[static_cast<std::size_t>(pick)];
        waiting->erase(waiting->begin() + pick);
        int width = widths[job];
        if (!chooseProcessors(places, *isFree, width, chosen.data())) return;
        std::vector<int>& set = (*sets)[static_cast<std::size_t>(job)];
        // `chosen` has room for every place, but only its first `width` entries belong to this
        // job.
        set.assign(chosen.begin(), chosen.begin() + width);
        for (int slot : set) (*isFree)[static_cast<std::size_t>(slot)] = 0;
        // A negative duration counts as zero, and an end past the 64-bit range is held at its
        // maximum, so the clock can't run backwards.
        std::int64_t duration = std::max<std::int64_t>(durations[job], 0);
        std::int64_t end = duration > INT64_MAX - now ? INT64_MAX : now + duration;
        std::int64_t predicted = estimates[job] < 0 ? kUnknownEnd
                                 : estimates[job] > INT64_MAX - now ? INT64_MAX - 1
                                                                    : now + estimates[job];
        plan[job] = PlannedJob{set.front(), now, end};
        running->push_back(PlannedRun{job, set.front(), end, predicted});
    }
}

}  // namespace

void planWideJobs(const std::int64_t* durations, const std::int64_t* estimates, const int* widths, int jobCount,
                  const std::vector<ProcessorPlace>& places, bool backfill, PlannedJob* plan,
                  std::vector<std::vector<int>>* sets) {
    sets->assign(static_cast<std::size_t>(jobCount), std::vector<int>());
    std::vector<int> waiting;
    // Job numbers are the dispatch order, and erasing single entries later keeps the rest in that
    // order.
    for (int i = 0; i < jobCount; ++i) waiting.push_back(i);
    std::vector<char> isFree(places.size(), 1);
    std::vector<PlannedRun> running;
    std::int64_t now = 0;
    startWhatCan(durations, estimates, widths, places, backfill, now, &waiting, &isFree, &running, plan, sets);
    while (!running.empty()) {
        // On equal ends the lowest first slot wins; no two running jobs share a slot, so the
        // choice is never ambiguous.
        auto first = std::min_element(running.begin(), running.end(), [](const PlannedRun& a, const PlannedRun& b) {
            return a.end != b.end ? a.end < b.end : a.lead < b.lead;
        });
        now = first->end;
        // The slots are freed before the erase, which makes `first` invalid.
        for (int slot : (*sets)[static_cast<std::size_t>(first->job)]) isFree[static_cast<std::size_t>(slot)] = 1;
        running.erase(first);
        // Run after each single end, even when several fall at the same time: if jobs on slots 0
        // and 2 both end at 5, slot 0 is offered before slot 2 is free.
        startWhatCan(durations, estimates, widths, places, backfill, now, &waiting, &isFree, &running, plan, sets);
    }
}
