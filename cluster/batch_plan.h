// The jobs of one scheduler-cluster run as the nodes share them out: each
// job keeps its place on the command line, so that a report can name it,
// and the jobs a failed node never started are shared out again over the
// nodes still up, with the same model as the first split.
#ifndef CLUSTER_BATCH_PLAN_H
#define CLUSTER_BATCH_PLAN_H

#include <cstdint>
#include <string>
#include <vector>

namespace cluster {

struct NodeJob {
    int position;  // 1 for the first job of the command line
    // Its duration, in milliseconds: whole seconds for the job program,
    // the estimate of a command.
    std::int64_t milliseconds;
    // It may have started unseen: it was not seen to start on a node that
    // fell silent (stopped, or cut off from here), which may have run it.
    bool unseen = false;
    int cpus = 1;  // the processors it holds on its node at once
};

// Jobs of `milliseconds`, in command-line order, put in the policy's order.
// Jobs of equal length are alike to every policy; among them the earlier
// position goes first.
std::vector<NodeJob> orderedBatch(const std::vector<std::int64_t>& milliseconds, std::int32_t scheduleType);

// `jobs` put in the policy's order again, as orderedBatch would.
std::vector<NodeJob> reordered(const std::vector<NodeJob>& jobs, std::int32_t scheduleType);

// Each node's list of `jobs` (already in the policy's order) as splitJobs
// shares them over nodes of `slotCounts` slots (0 for a node that takes
// none: one that failed, or has no processor among 0 to 15), or
// splitWideJobs when a job has more than one processor. A job that no node
// has the slots for, as every job where no node has any, goes to
// `unplaced`.
std::vector<std::vector<NodeJob>> shareOut(const std::vector<NodeJob>& jobs, const std::vector<int>& slotCounts,
                                            std::vector<NodeJob>* unplaced);

// "#3 (20 s), #5 (1 s on 4 processors)": the jobs by their place on the
// command line, in that order.
std::string jobNames(std::vector<NodeJob> jobs);

// How a node's srun ended, as this run counts it.
enum NodeEnd {
    NODE_RAN,     // its scheduler ran its list to the end, with its own status
    NODE_FAILED,  // its scheduler did not run, or ended before its list did
};

// What is known of how a node's srun ended.
struct NodeEndFacts {
    int status;      // srun's exit status
    bool listSeen;   // the node's scheduler wrote its job list line, so it started
    bool endedHere;  // this program had to end that srun
    int taskExit;    // the scheduler's exit code as srun reported it ("task 0: Exited with exit code N"), or -1
    bool srunError;  // srun reported an error of its own ("srun: error: Node failure on n2")
};

// A scheduler that ran ends with 0, or with 1 after reporting a failure.
// srun passes that on, but it also ends with 0 or 1 when it fails itself (a
// node failure, a lost connection), and then it says so: a status counts
// as the scheduler's only when srun reported no error of its own, and a 1
// only when srun reported it as the task's. Any other status is srun's own
// or a signal's, and says nothing of the jobs.
NodeEnd classifyNodeEnd(const NodeEndFacts& facts);

// The exit status of the whole run: 128 plus the first interrupt, when one
// came; 1 when anything failed (a node, a launch, a job not run, a node's
// scheduler that reported a failure, the output); 0 otherwise.
int clusterStatus(int interrupt, bool failed);

}  // namespace cluster

#endif
