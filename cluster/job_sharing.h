// Where jobs go once the first split is made: a failed node's jobs to the
// nodes still up, as further steps or through the queue of the fed run.
#ifndef CLUSTER_JOB_SHARING_H
#define CLUSTER_JOB_SHARING_H

#include <string>
#include <vector>

#include "cluster/batch_plan.h"
#include "cluster/cluster_state.h"

namespace cluster {

// Shares `jobs` out over the nodes still up, with the model of the first
// split, each node's share as a further step of its own; fed, they join the
// queue.
void shareOver(Cluster* cluster, const std::vector<NodeJob>& jobs, const std::string& from);

// Whether node `n` is up, runs nothing of this run and is given nothing,
// and has the processors for every job of the run.
bool isIdleNode(const Cluster& cluster, std::size_t n);

// Shares `jobs`, a list given whole whose step waited on node `from` for
// processors another run's steps hold, over the idle nodes but that one,
// each node's share as a step of its own; with no idle node, as shareOver.
void moveToIdleNodes(Cluster* cluster, const std::vector<NodeJob>& jobs, std::size_t from);

// With --rerun-lost: the jobs lost on failed nodes and those that did not
// run are shared out once more over the nodes still up.
bool rerunLost(Cluster* cluster);

}  // namespace cluster

#endif
