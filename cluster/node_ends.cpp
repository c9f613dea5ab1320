#include "cluster/node_ends.h"

#include <string>
#include <vector>

#include "cluster/batch_plan.h"
#include "cluster/job_sharing.h"
#include "cluster/slurm_watch.h"

namespace cluster {

namespace {

// Sorts the jobs of `run` that did not end as far as this run can tell: those
// it started, whose end was not seen, and those it never started. A job
// that a record or a later launch on its processor showed to have ended is
// neither.
void sortUnended(const NodeRun& run, std::vector<NodeJob>* lost, std::vector<NodeJob>* unstarted) {
    for (std::size_t i = 0; i < run.jobs.size(); ++i) {
        if (run.account.ended[i]) continue;
        if (run.account.started[i]) {
            lost->push_back(run.jobs[i]);
            continue;
        }
        unstarted->push_back(run.jobs[i]);
        // A node that fell silent may have started it all the same.
        if (run.fellSilent) unstarted->back().unseen = true;
    }
}

// An interrupted run: what did not end is named at the end, and nothing
// moves.
void noteInterrupted(Cluster* cluster, const NodeState& node, const NodeRun& run) {
    std::vector<NodeJob> lost;
    sortUnended(run, &lost, &cluster->notRun);
    if (!lost.empty()) cluster->lost.push_back(LostJobs{node.allocation.name, lost});
}

// Without --no-kill a node failure ends the whole allocation, and every
// srun ends alike: which node failed is then known only to Slurm, which
// holds it down. Asked once, as the first run ends after the allocation.
void noteDownNodes(Cluster* cluster) {
    Relay& relay = cluster->relay;
    if (cluster->downAsked || !relay.allocationEnded || relay.interrupt != 0) return;
    cluster->downAsked = true;
    std::vector<std::string> names;
    for (const NodeState& node : cluster->nodes) names.push_back(node.allocation.name);
    int interrupt = 0;
    cluster->down = askDownNodes(relay.watch, names, relay.signals, &interrupt);
    // An interrupt meanwhile ends the runs still going, as at any time.
    if (interrupt != 0) noteSlurmAnswer(&cluster->runs, &relay, ALLOCATION_ENDED, interrupt);
    for (const DownNode& node : cluster->down) {
        say("node " + node.name + " failed: Slurm holds it " + node.state + " (allocation " + relay.watch.jobId +
            " has ended)");
    }
}

bool heldDown(const Cluster& cluster, const std::string& name) {
    for (const DownNode& node : cluster.down) {
        if (node.name == name) return true;
    }
    return false;
}

}  // namespace

void askWhetherEnded(Cluster* cluster) {
    if (stopping(*cluster)) return;
    int interrupt = 0;
    AllocationState state = askAllocation(cluster->relay.watch, cluster->relay.signals, &interrupt);
    noteSlurmAnswer(&cluster->runs, &cluster->relay, state, interrupt);
}

void failNode(Cluster* cluster, NodeState* node, const NodeRun& run) {
    cluster->failed = true;
    node->up = false;
    std::vector<NodeJob> lost;
    std::vector<NodeJob> unstarted;
    sortUnended(run, &lost, &unstarted);
    if (!lost.empty()) cluster->lost.push_back(LostJobs{node->allocation.name, lost});
    for (const WaitingList& list : node->waiting) unstarted.insert(unstarted.end(), list.jobs.begin(), list.jobs.end());
    node->waiting.clear();
    // A node's srun also fails when Slurm ends the allocation (scancel, a
    // node failure without --no-kill): then no further step can start.
    askWhetherEnded(cluster);
    RunHalt& halt = cluster->relay.halt;
    if (halt.met) {
        halt.notStarted.insert(halt.notStarted.end(), unstarted.begin(), unstarted.end());
    } else if (stopping(*cluster)) {
        cluster->notRun.insert(cluster->notRun.end(), unstarted.begin(), unstarted.end());
    } else {
        shareOver(cluster, unstarted, "the jobs that " + node->allocation.name + " never started");
    }
}

void endRun(Cluster* cluster, const NodeRun& run) {
    NodeState& node = cluster->nodes[static_cast<std::size_t>(run.node)];
    node.busy = false;
    if (cluster->relay.interrupt != 0) {
        noteInterrupted(cluster, node, run);
        return;
    }
    // Ended for want of work before its batch began: it held no job.
    if (run.unneeded) return;
    // Ended while its step waited for another run's: its list moves whole,
    // unless Slurm created the step at the last and something started.
    bool started = false;
    for (char one : run.account.started) started = started || one != 0;
    if (run.moved && !started) {
        moveToIdleNodes(cluster, run.jobs, static_cast<std::size_t>(run.node));
        return;
    }
    NodeEndFacts facts = {run.status, run.listSeen, run.endedHere, run.taskExit, run.srunError};
    if (classifyNodeEnd(facts) == NODE_RAN) {
        cluster->failed = cluster->failed || run.status != 0;
        // A batch that met the halt leaves the jobs it was sent and never
        // started.
        if (cluster->relay.halt.met) keepUnstarted(&cluster->relay.halt, run);
        return;
    }
    // Without --no-kill a node failure ends the allocation, and every srun
    // with it: the first one reaped is seldom the failed node's. So Slurm is
    // asked first, and a node is named failed by its srun's end only when
    // the allocation still runs; once it has ended, those Slurm holds down
    // are.
    if (!run.endedHere) {
        askWhetherEnded(cluster);
        if (cluster->relay.interrupt != 0) {
            noteInterrupted(cluster, node, run);
            return;
        }
        std::string how = "its srun ended with status " + std::to_string(run.status);
        if (cluster->relay.allocationEnded) {
            say("node " + run.name + ": " + how + " as Slurm ended allocation " + cluster->relay.watch.jobId);
        } else {
            say("node " + run.name + " failed: " + how +
                (run.listSeen ? " before its scheduler's end" : " before its scheduler started"));
        }
    }
    noteDownNodes(cluster);
    if (cluster->relay.interrupt != 0) {
        noteInterrupted(cluster, node, run);
        return;
    }
    // A node Slurm holds down could not be told to stop: what it had not
    // started when last heard, it may start all the same.
    NodeRun left = run;
    left.fellSilent = left.fellSilent || heldDown(*cluster, run.name);
    failNode(cluster, &node, left);
}

}  // namespace cluster
