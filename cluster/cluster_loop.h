// The loop of a run: the nodes' waiting steps started, the runs relayed,
// the ended ones counted, and what did not end said at the end.
#ifndef CLUSTER_CLUSTER_LOOP_H
#define CLUSTER_CLUSTER_LOOP_H

#include "cluster/cluster_state.h"

namespace cluster {

// Runs every node's waiting lists, and those that failed nodes leave, to
// their end.
void runAll(Cluster* cluster);

// Says the jobs lost on failed nodes and those that did not run.
void reportAtEnd(const Cluster& cluster);

}  // namespace cluster

#endif
