#include "core/node_split.h"

#include <vector>

#include "core/dispatch_model.h"

void splitJobs(const std::int32_t* jobs, int jobCount, const int* slotCounts, int nodeCount,
               int* nodeOfJob) {
    // nodeOfSlot[s] is the node of global slot s, numbered node by node, so
    // that the lowest global slot among equals is the lowest node's lowest.
    std::vector<int> nodeOfSlot;
    for (int node = 0; node < nodeCount; ++node) {
        for (int k = 0; k < slotCounts[node]; ++k) nodeOfSlot.push_back(node);
    }
    std::vector<PlannedJob> plan(static_cast<std::size_t>(jobCount));
    planJobs(jobs, jobCount, static_cast<int>(nodeOfSlot.size()), plan.data());
    for (int i = 0; i < jobCount; ++i) {
        int slot = plan[static_cast<std::size_t>(i)].slot;
        nodeOfJob[i] = slot < 0 ? -1 : nodeOfSlot[static_cast<std::size_t>(slot)];
    }
}
