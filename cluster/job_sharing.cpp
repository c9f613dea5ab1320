/*
 * Decides which node, or which queue, takes jobs that need a place. A fed run puts them in the
 * cluster's one queue and offers it to the runs under way; otherwise each node's share is appended
 * to its waiting lists, to be started elsewhere as a step. Jobs that fit nowhere end in notRun,
 * from which rerunLost can take them up again. Nothing here launches a step.
 */
#include "cluster/job_sharing.h"

#include <string>
#include <vector>

#include "cluster/node_feed.h"

namespace cluster {

namespace {

// Fed: `jobs` join the queue, in the policy's order, for the nodes still up,
// or do not run when no node up has the processors for them.
void queueUp(Cluster* cluster, const std::vector<NodeJob>& jobs, const std::string& from) {
    int largest = 0;
    // Nodes that are down do not count, so with none up the largest stays 0 and every job that
    // needs a processor goes to notRun.
    for (const NodeState& node : cluster->nodes) largest = node.up && node.slots > largest ? node.slots : largest;
    // A job wider than every node still up has nowhere to run.
    std::vector<NodeJob> fitting;
    for (const NodeJob& job : jobs) (job.cpus <= largest ? fitting : cluster->notRun).push_back(job);
    if (fitting.empty()) return;
    if (!from.empty()) say(from + " go to the nodes still up as their processors fall free: " + jobNames(fitting));
    std::vector<NodeJob> queue = cluster->queue;
    queue.insert(queue.end(), fitting.begin(), fitting.end());
    // The whole queue is ordered anew, so returned jobs take their place by the policy instead of
    // waiting behind all the others.
    cluster->queue = reordered(queue, cluster->scheduleType);
    for (NodeRun& run : cluster->runs) feedRun(&run, &cluster->queue, cluster->commands);
}

}  // namespace

void shareOver(Cluster* cluster, const std::vector<NodeJob>& jobs, const std::string& from) {
    if (jobs.empty()) return;
    if (cluster->fed) {
        queueUp(cluster, jobs, from);
        return;
    }
    std::vector<int> slotCounts;
    // A node that is down keeps its place with 0 slots, because lists[n] is matched to nodes[n] by
    // index: nodes of 16 and 8 slots with the second down give 16, 0.
    for (const NodeState& node : cluster->nodes) slotCounts.push_back(node.up ? node.slots : 0);
    std::vector<NodeJob> unplaced;
    std::vector<std::vector<NodeJob>> lists = shareOut(reordered(jobs, cluster->scheduleType), slotCounts, &unplaced);
    for (std::size_t n = 0; n < lists.size(); ++n) {
        if (lists[n].empty()) continue;
        cluster->nodes[n].waiting.push_back(WaitingList{lists[n], from});
    }
    cluster->notRun.insert(cluster->notRun.end(), unplaced.begin(), unplaced.end());
}

bool isIdleNode(const Cluster& cluster, std::size_t n) {
    const NodeState& node = cluster.nodes[n];
    return node.up && !node.busy && node.waiting.empty() && node.slots >= cluster.widest;
}

void moveToIdleNodes(Cluster* cluster, const std::vector<NodeJob>& jobs, std::size_t from) {
    std::vector<int> slotCounts;
    bool any = false;
    for (std::size_t n = 0; n < cluster->nodes.size(); ++n) {
        // The node the jobs come from must be ruled out by index: endRun has already cleared its
        // busy flag, so it could pass for idle although another run holds its processors.
        bool idle = n != from && isIdleNode(*cluster, n);
        slotCounts.push_back(idle ? cluster->nodes[n].slots : 0);
        any = any || idle;
    }
    std::string whose = "the jobs whose step waited on " + cluster->nodes[from].allocation.name;
    if (!any) {
        // This fallback counts every node still up, busy ones and the one just left included, so
        // the jobs may come back to it as a later step.
        shareOver(cluster, jobs, whose);
        return;
    }
    std::vector<NodeJob> unplaced;
    std::vector<std::vector<NodeJob>> lists = shareOut(reordered(jobs, cluster->scheduleType), slotCounts, &unplaced);
    for (std::size_t n = 0; n < lists.size(); ++n) {
        if (!lists[n].empty()) cluster->nodes[n].waiting.push_back(WaitingList{lists[n], whose, true});
    }
    // Every idle node has the processors for every job of the run.
    cluster->notRun.insert(cluster->notRun.end(), unplaced.begin(), unplaced.end());
}

bool rerunLost(Cluster* cluster) {
    std::vector<NodeJob> again = cluster->notRun;
    for (const LostJobs& lost : cluster->lost) again.insert(again.end(), lost.jobs.begin(), lost.jobs.end());
    bool anyUp = false;
    for (const NodeState& node : cluster->nodes) anyUp = anyUp || (node.up && node.slots > 0);
    // Tested before anything is cleared, so that on false notRun and lost still hold the jobs to
    // be reported.
    if (again.empty() || !anyUp || stopping(*cluster) || cluster->relay.halt.met) return false;
    cluster->notRun.clear();
    cluster->lost.clear();
    // Sharing may put jobs straight back into notRun, so true means they were shared out again,
    // not that each found a node.
    shareOver(cluster, again, "again, as --rerun-lost asks, the jobs lost or not run");
    return true;
}

}  // namespace cluster
