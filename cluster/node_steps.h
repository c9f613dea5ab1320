// A node's step: how many jobs a node runs at once, the srun that runs its
// list, and the list's predicted length.
#ifndef CLUSTER_NODE_STEPS_H
#define CLUSTER_NODE_STEPS_H

#include <vector>

#include "cluster/batch_plan.h"
#include "cluster/cluster_state.h"
#include "cluster/node_runs.h"

namespace cluster {

// The slots of each node: for the scheduler its processors among 0 to 15,
// for a batch of commands every processor (until its batch says how many it
// runs at once). A node with none is reported here, before anything starts,
// and counts as a failure.
void countSlots(Cluster* cluster);

// The seconds the scheduler's list `jobs` is predicted to take on `slots`,
// rounded up.
long long predictedListMakespan(const std::vector<NodeJob>& jobs, int slots);

// Starts the srun of `run` on `node`; 0 or the error of the step that failed.
// Its account is made first, so that a failed start has one too.
int startRun(const Cluster& cluster, const NodeState& node, NodeRun* run);

}  // namespace cluster

#endif
