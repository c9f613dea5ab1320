#include "core/node_split.h"

#include <algorithm>
#include <queue>
#include <vector>

#include "core/numbers.h"

namespace {

// A slot of the model: when it falls free, how many jobs it has taken, and
// its number among all the nodes' slots, numbered node by node.
struct ModelSlot {
    std::int64_t freeAt;
    int taken;
    int slot;
};

// The order the slots are given out in: the first to fall free, then the
// one with the fewest jobs, then the lowest node's lowest slot.
struct LaterSlot {
    bool operator()(const ModelSlot& a, const ModelSlot& b) const {
        if (a.freeAt != b.freeAt) return a.freeAt > b.freeAt;
        if (a.taken != b.taken) return a.taken > b.taken;
        return a.slot > b.slot;
    }
};

}  // namespace

void splitJobs(const std::int64_t* jobs, int jobCount, const int* slotCounts, int nodeCount,
               int* nodeOfJob) {
    std::vector<int> nodeOfSlot;
    for (int node = 0; node < nodeCount; ++node) {
        for (int k = 0; k < slotCounts[node]; ++k) nodeOfSlot.push_back(node);
    }
    std::priority_queue<ModelSlot, std::vector<ModelSlot>, LaterSlot> slots;
    for (std::size_t s = 0; s < nodeOfSlot.size(); ++s) slots.push(ModelSlot{0, 0, static_cast<int>(s)});
    for (int i = 0; i < jobCount; ++i) {
        if (slots.empty()) {
            nodeOfJob[i] = -1;
            continue;
        }
        ModelSlot slot = slots.top();
        slots.pop();
        nodeOfJob[i] = nodeOfSlot[static_cast<std::size_t>(slot.slot)];
        if (jobs[i] > 0) slot.freeAt = addCapped(slot.freeAt, jobs[i]);
        ++slot.taken;
        slots.push(slot);
    }
}

void splitWideJobs(const std::int64_t* jobs, const int* widths, int jobCount, const int* slotCounts, int nodeCount,
                   int* nodeOfJob) {
    std::vector<std::vector<ModelSlot>> nodes(static_cast<std::size_t>(nodeCount));
    int number = 0;
    for (int node = 0; node < nodeCount; ++node) {
        for (int k = 0; k < slotCounts[node]; ++k) nodes[static_cast<std::size_t>(node)].push_back(ModelSlot{0, 0, number++});
    }
    // LaterSlot orders a heap, the first out last: the slot given out first
    // is the least by `first`.
    auto first = [](const ModelSlot& a, const ModelSlot& b) { return LaterSlot()(b, a); };
    for (int i = 0; i < jobCount; ++i) {
        std::size_t width = static_cast<std::size_t>(widths[i] < 1 ? 1 : widths[i]);
        int chosen = -1;
        ModelSlot chosenLast{0, 0, 0};
        for (int node = 0; node < nodeCount; ++node) {
            std::vector<ModelSlot>& slots = nodes[static_cast<std::size_t>(node)];
            if (slots.size() < width) continue;
            std::partial_sort(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(width), slots.end(), first);
            const ModelSlot& last = slots[width - 1];
            if (chosen < 0 || first(last, chosenLast)) {
                chosen = node;
                chosenLast = last;
            }
        }
        nodeOfJob[i] = chosen;
        if (chosen < 0) continue;
        // The node's first `width` slots are in order from the look above.
        std::vector<ModelSlot>& slots = nodes[static_cast<std::size_t>(chosen)];
        std::int64_t freeAt = jobs[i] > 0 ? addCapped(chosenLast.freeAt, jobs[i]) : chosenLast.freeAt;
        for (std::size_t k = 0; k < width; ++k) {
            slots[k].freeAt = freeAt;
            ++slots[k].taken;
        }
    }
}
