#include "core/dispatch_model.h"

#include <algorithm>
#include <vector>

#include "core/numbers.h"

namespace {

struct SlotFree {
    std::int64_t at;
    int slot;
};

// Orders a max-heap so that its top is the slot falling free first, the
// lowest one among equals: the wait's lowest position among ended children.
bool fallsFreeLater(const SlotFree& a, const SlotFree& b) {
    return a.at != b.at ? a.at > b.at : a.slot > b.slot;
}

std::int64_t endOf(std::int64_t start, std::int64_t duration) {
    return duration > 0 ? addCapped(start, duration) : start;
}

}  // namespace

void planJobs(const std::int64_t* jobs, int jobCount, int slotCount, PlannedJob* plan) {
    if (slotCount <= 0) {
        for (int i = 0; i < jobCount; ++i) plan[i] = PlannedJob{-1, 0, 0};
        return;
    }
    // The initial fill goes by slot order whatever the durations, as in the
    // dispatcher: a zero-second job on slot 0 does not take job 1 from slot 1.
    int filled = std::min(jobCount, slotCount);
    std::vector<SlotFree> heap;
    heap.reserve(static_cast<std::size_t>(filled));
    for (int i = 0; i < filled; ++i) {
        plan[i] = PlannedJob{i, 0, endOf(0, jobs[i])};
        heap.push_back(SlotFree{plan[i].end, i});
    }
    std::make_heap(heap.begin(), heap.end(), fallsFreeLater);
    for (int i = filled; i < jobCount; ++i) {
        std::pop_heap(heap.begin(), heap.end(), fallsFreeLater);
        SlotFree& freed = heap.back();
        plan[i] = PlannedJob{freed.slot, freed.at, endOf(freed.at, jobs[i])};
        freed.at = plan[i].end;
        std::push_heap(heap.begin(), heap.end(), fallsFreeLater);
    }
}

std::int64_t makespanSeconds(const PlannedJob* plan, int jobCount) {
    std::int64_t makespan = 0;
    for (int i = 0; i < jobCount; ++i) makespan = std::max(makespan, plan[i].end);
    return makespan / 1000 + (makespan % 1000 != 0 ? 1 : 0);
}

std::int64_t predictedMakespan(const std::int64_t* milliseconds, int jobCount, int slotCount) {
    std::vector<PlannedJob> plan(static_cast<std::size_t>(jobCount));
    planJobs(milliseconds, jobCount, slotCount, plan.data());
    return makespanSeconds(plan.data(), jobCount);
}
