/*
 * Each step first drops the holds of jobs that are over, then lists the waiting positions and the
 * running jobs, lets nextToStart pick one and chooseProcessors place it. The outcome goes into the
 * shared WideJobs and Dispatch records, where the next step finds it. The caller has to start the
 * job before it asks for another step, because a lead whose slot still reads free loses its hold.
 */
#include "dispatch/wide_dispatch.h"

#include "core/backfill.h"
#include "dispatch/dispatcher.h"

namespace {

// Clears the hold of every slot whose lead is free, and counts the free.
int freeSlots(Dispatch* dispatch, std::vector<char>* isFree) {
    WideJobs& wide = *dispatch->wide;
    int count = 0;
    isFree->assign(static_cast<std::size_t>(dispatch->slotCount), 0);
    for (int k = 0; k < dispatch->slotCount; ++k) {
        int& lead = wide.slotLead[static_cast<std::size_t>(k)];
        if (lead >= 0 && dispatch->slots[lead].isFree) lead = -1;
        // Both tests are needed: a companion slot is held through its lead alone, so its own
        // isFree does not show that it is in use.
        bool free = lead < 0 && dispatch->slots[k].isFree;
        (*isFree)[static_cast<std::size_t>(k)] = free;
        count += free;
    }
    return count;
}

// The waiting positions in the order they are offered: a start to try
// again alone, since it was next already; otherwise every position not yet
// handed out, in dispatch order.
void waitingPositions(const Dispatch* dispatch, std::vector<int>* positions) {
    positions->clear();
    if (dispatch->retryCount > 0) {
        positions->push_back(dispatch->retries[dispatch->retryFirst]);
        return;
    }
    const WideJobs& wide = *dispatch->wide;
    // Positions below `next` are all taken, so the search can begin there.
    for (int p = dispatch->next; p < dispatch->jobCount; ++p) {
        if (!wide.taken[static_cast<std::size_t>(p)]) positions->push_back(p);
    }
}

void runningJobs(const Dispatch* dispatch, std::vector<RunningJob>* running) {
    const WideJobs& wide = *dispatch->wide;
    running->clear();
    for (int k = 0; k < dispatch->slotCount; ++k) {
        if (dispatch->slots[k].isFree) continue;
        int width = 0;
        // The width is the number of slots naming k as their lead: slotLead {0, 0, 2} gives slot 0
        // a width of 2 and slot 2 a width of 1. This relies on freeSlots having cleared the ended
        // leads first.
        for (int lead : wide.slotLead) width += lead == k;
        running->push_back(RunningJob{wide.slotEnd[static_cast<std::size_t>(k)], width});
    }
}

}  // namespace

void beginWideJobs(WideJobs* wide, const std::vector<ProcessorPlace>& places, int jobCount) {
    wide->widths.assign(static_cast<std::size_t>(jobCount), 1);
    wide->estimates.assign(static_cast<std::size_t>(jobCount), -1);
    wide->taken.assign(static_cast<std::size_t>(jobCount), 0);
    wide->places = places;
    wide->slotLead.assign(places.size(), -1);
    wide->slotEnd.assign(places.size(), kUnknownEnd);
    wide->chosen.assign(places.size(), 0);
    wide->chosenCount = 0;
}

void addWideJob(WideJobs* wide, int width, std::int64_t estimate) {
    wide->widths.push_back(width);
    // The three vectors grow together, since one position indexes them all.
    wide->estimates.push_back(estimate);
    wide->taken.push_back(0);
}

bool nextWideStart(Dispatch* dispatch, DispatchStep* step) {
    WideJobs& wide = *dispatch->wide;
    std::vector<char> isFree;
    int freeCount = freeSlots(dispatch, &isFree);
    if (dispatch->heldBack || freeCount == 0) return false;
    std::vector<int> positions;
    waitingPositions(dispatch, &positions);
    if (positions.empty()) return false;
    std::vector<WaitingJob> waiting;
    waiting.reserve(positions.size());
    for (int p : positions) {
        waiting.push_back(WaitingJob{wide.estimates[static_cast<std::size_t>(p)], wide.widths[static_cast<std::size_t>(p)]});
    }
    std::vector<RunningJob> running;
    runningJobs(dispatch, &running);
    int pick = nextToStart(waiting.data(), static_cast<int>(waiting.size()), freeCount, running.data(),
                           static_cast<int>(running.size()), wide.now, wide.backfill);
    if (pick < 0) return false;
    // The pick is an index into `waiting`, which runs parallel to `positions`; only the latter
    // gives the dispatch position.
    int position = positions[static_cast<std::size_t>(pick)];
    int width = waiting[static_cast<std::size_t>(pick)].width;
    // Refusals up to here leave the queue and the holds as they are, so the job is offered again
    // at a later step.
    if (!chooseProcessors(wide.places, isFree, width, wide.chosen.data())) return false;
    wide.chosenCount = width;
    if (dispatch->retryCount > 0) {
        // The retries form a ring of jobCount entries: with 5 jobs, the entry after index 4 is
        // index 0.
        dispatch->retryFirst = (dispatch->retryFirst + 1) % dispatch->jobCount;
        --dispatch->retryCount;
    } else {
        wide.taken[static_cast<std::size_t>(position)] = 1;
        // A job started out of order leaves `next` behind it. With taken {0, 0, 1} and `next` at
        // 0, taking position 0 moves it to 1, and taking position 1 then moves it to 3.
        while (dispatch->next < dispatch->jobCount && wide.taken[static_cast<std::size_t>(dispatch->next)]) {
            ++dispatch->next;
        }
    }
    int lead = wide.chosen[0];
    for (int i = 0; i < width; ++i) wide.slotLead[static_cast<std::size_t>(wide.chosen[static_cast<std::size_t>(i)])] = lead;
    std::int64_t estimate = wide.estimates[static_cast<std::size_t>(position)];
    // At `now` 5000, an estimate of 2000 predicts an end at 7000.
    wide.slotEnd[static_cast<std::size_t>(lead)] = estimate < 0 ? kUnknownEnd : wide.now + estimate;
    dispatch->slotJob[lead] = position;
    *step = DispatchStep{STEP_START, lead, position};
    return true;
}

int jobSlots(const Dispatch* dispatch, int lead, int* slots) {
    if (dispatch->wide == nullptr) {
        slots[0] = lead;
        return 1;
    }
    int count = 0;
    for (int k = 0; k < dispatch->slotCount; ++k) {
        if (dispatch->wide->slotLead[static_cast<std::size_t>(k)] == lead) slots[count++] = k;
    }
    return count;
}
