#include "cluster/cluster_loop.h"

#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

#include "cluster/batch_plan.h"
#include "cluster/cluster_report.h"
#include "cluster/job_sharing.h"
#include "cluster/node_ends.h"
#include "cluster/node_feed.h"
#include "cluster/node_runs.h"
#include "cluster/node_steps.h"
#include "cluster/run_halt.h"
#include "core/counted.h"
#include "tools/child_capture.h"

namespace cluster {

namespace {

// Starts a step on node `n` for `list` (fed: for what the queue gives it).
// False when it could not be started: the node has failed, and its jobs
// have gone to the nodes still up.
bool startStep(Cluster* cluster, std::size_t n, const WaitingList& list) {
    NodeState& node = cluster->nodes[n];
    NodeRun run;
    run.name = node.allocation.name;
    run.node = static_cast<int>(n);
    run.jobs = list.jobs;
    // The step's name holds this program's pid, so that another run in the
    // same allocation never takes this one's steps for its own.
    run.stepName = "scheduler-cluster-" + std::to_string(getpid()) + "-" + node.allocation.name + "-" +
                   std::to_string(++node.steps);
    int error = startRun(*cluster, node, &run);
    if (error != 0) {
        // Which srun, and where it was looked for.
        std::string what = cluster->srun.empty() ? "finding srun on PATH for node " + node.allocation.name
                                                 : "starting " + cluster->srun + " for node " + node.allocation.name;
        reportFailure(what.c_str(), error);
        failNode(cluster, &node, run);
        return false;
    }
    // Said once the step has reached its node, so that no run is announced
    // that does not happen; the first split is the plan, and no news.
    if (!list.from.empty()) {
        run.startNote = "scheduler-cluster: node " + node.allocation.name + " runs " + list.from +
                        ", as a further step: " + jobNames(list.jobs) + "\n";
    }
    // The scheduler's durations are exact: past their predicted end and a
    // grace, its node is stopped or cut off.
    if (cluster->commands.empty()) run.overdueAfterMs = overdueAfter(predictedListMakespan(run.jobs, node.slots));
    if (cluster->request->nodeTimeoutSeconds > 0) run.silentAfterMs = cluster->request->nodeTimeoutSeconds * 1000;
    run.holdFeed = cluster->request->halt.when != HALT_NEVER;
    run.startedAt = tools::nowMs();
    node.busy = true;
    run.nextWaitNoteAt = tools::nowMs() + kStepWaitNoteMs;
    // A list given whole whose step waits for another run's may move, once.
    if (!cluster->fed && !list.moved) run.moveAfterMs = kStepMoveMs;
    feedRun(&run, &cluster->queue, cluster->commands);
    cluster->runs.push_back(run);
    return true;
}

// Starts the next waiting list of every idle node that is up. A node that
// fails to start one gives its jobs to the others, which may be idle
// already: the nodes are gone over again.
void startWaiting(Cluster* cluster) {
    for (bool again = true; again;) {
        again = false;
        for (std::size_t n = 0; n < cluster->nodes.size(); ++n) {
            NodeState& node = cluster->nodes[n];
            // Fed, a node takes its jobs from the queue once it runs.
            bool due = cluster->fed ? node.slots > 0 && takesAny(cluster->queue, node.slots) : !node.waiting.empty();
            if (!node.up || node.busy || !due) continue;
            WaitingList list;
            if (!cluster->fed) {
                list = node.waiting.front();
                node.waiting.erase(node.waiting.begin());
            }
            if (!startStep(cluster, n, list)) again = true;
        }
    }
}

}  // namespace

void runAll(Cluster* cluster) {
    for (;;) {
        if (!stopping(*cluster)) startWaiting(cluster);
        // Fed jobs that no node can take any more, for the run stops, or no
        // node is left to start them.
        if (stopping(*cluster) || cluster->runs.empty()) {
            cluster->notRun.insert(cluster->notRun.end(), cluster->queue.begin(), cluster->queue.end());
            cluster->queue.clear();
        }
        for (NodeState& node : cluster->nodes) {
            for (const WaitingList& list : node.waiting) {
                if (stopping(*cluster)) cluster->notRun.insert(cluster->notRun.end(), list.jobs.begin(), list.jobs.end());
            }
            if (stopping(*cluster)) node.waiting.clear();
        }
        if (cluster->runs.empty()) return;
        cluster->relay.idleNode = false;
        for (std::size_t n = 0; n < cluster->nodes.size(); ++n) {
            cluster->relay.idleNode = cluster->relay.idleNode || isIdleNode(*cluster, n);
        }
        relayNodeRuns(&cluster->runs, &cluster->relay);
        std::vector<NodeRun> ended;
        std::vector<NodeRun> running;
        for (NodeRun& run : cluster->runs) (run.child.process > 0 ? running : ended).push_back(run);
        if (ended.empty()) {
            // The relay failed: nothing more can be heard of the runs, so
            // they are ended outright and count as failed.
            for (NodeRun& run : running) {
                tools::signalChild(run.child, SIGKILL);
                tools::finishChild(&run.child, &run.status, nullptr);
                run.endedHere = true;
                ended.push_back(run);
            }
            running.clear();
        }
        // The runs still going are in place before any ended one is
        // counted, since counting may ask Slurm and end some of them.
        cluster->runs = running;
        for (const NodeRun& run : ended) endRun(cluster, run);
    }
}

void reportAtEnd(const Cluster& cluster) {
    for (const LostJobs& lost : cluster.lost) {
        say("jobs started on node " + lost.node + " whose end was not seen: " + jobNames(lost.jobs));
    }
    // A job is said not to have run only when it is known not to have
    // started.
    std::vector<NodeJob> notRun;
    std::vector<NodeJob> unseen;
    for (const NodeJob& job : cluster.notRun) (job.unseen ? unseen : notRun).push_back(job);
    if (!notRun.empty()) say("jobs that did not run: " + jobNames(notRun));
    if (!unseen.empty()) say("jobs not seen to start, on nodes that fell silent: " + jobNames(unseen));
    const RunHalt& halt = cluster.relay.halt;
    if (halt.met) {
        say("stopped by --halt " + halt.rule.text + ": " +
            counted(static_cast<long long>(halt.notStarted.size()), "job") + " not started");
    }
}

}  // namespace cluster
