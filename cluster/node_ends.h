// What the end of a node's step means: its scheduler's status counted, or
// the node failed, with its lost and unstarted jobs sorted out.
#ifndef CLUSTER_NODE_ENDS_H
#define CLUSTER_NODE_ENDS_H

#include "cluster/cluster_state.h"
#include "cluster/node_runs.h"

namespace cluster {

// Asks Slurm, unless the run is ending already, whether it has ended the
// allocation, and acts on the answer.
void askWhetherEnded(Cluster* cluster);

// What a failed node leaves: the jobs it started, whose end was not seen,
// and the jobs it never started, which go to the nodes still up.
void failNode(Cluster* cluster, NodeState* node, const NodeRun& run);

// Counts a reaped run: a node that ran its list adds its scheduler's
// status; a failed one gives its jobs up.
void endRun(Cluster* cluster, const NodeRun& run);

}  // namespace cluster

#endif
