// The cluster run's --halt: the login host counts the jobs that every node
// ends, by their last try, and once the rule's count is reached sends each
// node's batch the rule in place of its share's next lines. The batch then
// starts no more jobs, and with "now" ends its running ones as an interrupt
// would, each with its row; the jobs not started have none, so that
// --resume runs them.
#ifndef CLUSTER_RUN_HALT_H
#define CLUSTER_RUN_HALT_H

#include <vector>

#include "cluster/batch_plan.h"
#include "core/joblog_row.h"
#include "core/run_rules.h"

namespace cluster {

struct NodeRun;

struct RunHalt {
    HaltRule rule;               // HALT_NEVER: none
    long long threshold = 0;     // the count of the rule's jobs that meets it
    long long failed = 0;        // jobs whose last try failed
    long long succeeded = 0;     // jobs whose last try succeeded
    bool met = false;
    std::vector<NodeJob> notStarted;  // once met: the jobs it left unstarted
};

// Counts a job's end, its last try's row.
void countJobEnd(RunHalt* halt, const JoblogRow& row);

// Whether the rule is due to be met.
bool haltDue(const RunHalt& halt);

// Meets the rule: the jobs of `queue` are left unstarted, and every fed run
// gets the halt line in place of the lines it was not yet sent, after which
// its share ends. Says so once, with how many jobs were running.
void meetClusterHalt(RunHalt* halt, std::vector<NodeRun>* runs, std::vector<NodeJob>* queue);

// The jobs of `run` it never started, once the halt is met.
void keepUnstarted(RunHalt* halt, const NodeRun& run);

}  // namespace cluster

#endif
