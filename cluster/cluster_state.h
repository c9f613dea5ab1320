// The state of one run of scheduler-cluster: its nodes, the runs of their
// steps, and the jobs that moved, did not run or were lost on the way.
#ifndef CLUSTER_CLUSTER_STATE_H
#define CLUSTER_CLUSTER_STATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "cluster/allocation.h"
#include "cluster/batch_plan.h"
#include "cluster/cluster_request.h"
#include "cluster/node_runs.h"
#include "cluster/slurm_watch.h"
#include "core/job_file.h"

namespace cluster {

// A list a node runs as a step of its own once its step before has ended.
struct WaitingList {
    std::vector<NodeJob> jobs;
    std::string from;  // whose jobs they are, said when the step starts; empty for the first split
    // They moved here off a node that another run's steps held: they wait
    // here for their step rather than move again, from node to node.
    bool moved = false;
};

struct NodeState {
    NodeAllocation allocation;
    int slots;  // its processors among 0 to 15
    bool up;    // none of its runs has failed
    bool busy;  // one of its runs is in the cluster's runs; a node runs one step at a time
    std::vector<WaitingList> waiting;  // lists for further steps, each once the one before has ended
    int steps;                                   // runs started on it
};

struct LostJobs {
    std::string node;
    std::vector<NodeJob> jobs;  // started there, their end not seen
};

struct Cluster {
    std::vector<NodeState> nodes;
    std::vector<NodeRun> runs;
    Relay relay;
    std::string srun;
    std::string scheduler;
    std::string batch;  // scheduler-batch, which runs each node's share of --jobs
    const ClusterRequest* request;
    std::vector<::BatchJob> commands;  // --jobs: every job of the file, by number from 1; empty otherwise
    bool fed;                          // --jobs without --static-shares: the nodes are fed from `queue`
    std::vector<NodeJob> queue;        // fed: the jobs no node holds, in the policy's order
    int widest = 1;                    // --jobs: the most processors a job of the run asks for
    std::int32_t scheduleType;
    bool failed;                    // something failed that the status must say
    std::vector<NodeJob> notRun;   // jobs no node will run
    std::vector<LostJobs> lost;
    // Once the allocation has ended: the nodes that Slurm holds failed,
    // asked once.
    bool downAsked = false;
    std::vector<DownNode> down;
};

// Whether the run is ending: interrupted, or the allocation has ended.
bool stopping(const Cluster& cluster);

// Says `line` on standard error, after the program's name.
void say(const std::string& line);

}  // namespace cluster

#endif
