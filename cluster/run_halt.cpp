#include "cluster/run_halt.h"

#include <cstdio>
#include <string>

#include "cluster/node_feed.h"
#include "cluster/node_runs.h"
#include "core/counted.h"

namespace cluster {

void countJobEnd(RunHalt* halt, const JoblogRow& row) {
    // As the batch counts it: a reason says it failed where the status does
    // not (a timeout), and a job the halt ended is neither.
    if (halt->met) return;
    bool succeeded = row.exited && row.exitStatus == 0 && row.reason.empty();
    ++(succeeded ? halt->succeeded : halt->failed);
}

bool haltDue(const RunHalt& halt) {
    if (halt.rule.when == HALT_NEVER || halt.met) return false;
    return (halt.rule.onSuccess ? halt.succeeded : halt.failed) >= halt.threshold;
}

void meetClusterHalt(RunHalt* halt, std::vector<NodeRun>* runs, std::vector<NodeJob>* queue) {
    halt->met = true;
    halt->notStarted.insert(halt->notStarted.end(), queue->begin(), queue->end());
    queue->clear();
    long long running = 0;
    for (NodeRun& run : *runs) {
        for (std::size_t i = 0; i < run.account.started.size(); ++i) {
            running += run.account.started[i] && !run.account.ended[i] ? 1 : 0;
        }
        if (!run.fed || run.feedFd < 0) continue;
        // The lines not yet sent are jobs the batch never gets: its account
        // keeps them as not started.
        run.pendingIn = "halt " + halt->rule.text + "\n";
        run.inputDone = true;
        run.haltSent = true;
        sendFeed(&run);
    }
    const char* rest = halt->rule.when == HALT_NOW ? (running == 1 ? "is ended" : "are ended")
                                                   : (running == 1 ? "ends as it will" : "end as they will");
    std::fprintf(stderr, "scheduler-cluster: --halt %s is met: no job starts any more, and %s running %s\n",
                 halt->rule.text.c_str(), counted(running, "job").c_str(), rest);
    std::fflush(stderr);
}

void keepUnstarted(RunHalt* halt, const NodeRun& run) {
    for (std::size_t i = 0; i < run.jobs.size(); ++i) {
        if (!run.account.started[i] && !run.account.ended[i]) halt->notStarted.push_back(run.jobs[i]);
    }
}

}  // namespace cluster
