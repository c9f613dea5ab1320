/*
 * Puts jobs in a policy's order, shares them over nodes by slot count, and reduces how the nodes
 * and the run ended to a verdict and an exit status. A list from orderedBatch or reordered is what
 * shareOut expects, since it keeps the incoming order within each node's list. No state is kept
 * between calls.
 */
#include "cluster/batch_plan.h"

#include <algorithm>
#include <utility>

#include "core/job_file.h"
#include "core/node_split.h"
#include "core/ordering.h"

namespace cluster {

namespace {

bool earlierPlace(const NodeJob& a, const NodeJob& b) { return a.position < b.position; }

// `jobs` by their place on the command line.
std::vector<NodeJob> byPosition(std::vector<NodeJob> jobs) {
    std::sort(jobs.begin(), jobs.end(), earlierPlace);
    return jobs;
}

}  // namespace

std::vector<NodeJob> orderedBatch(const std::vector<std::int64_t>& milliseconds, std::int32_t scheduleType) {
    // The order is stable: among equal lengths the earlier place goes first.
    std::vector<int> order(milliseconds.size());
    orderByEstimate(milliseconds.data(), static_cast<int>(milliseconds.size()), scheduleType, order.data());
    std::vector<NodeJob> jobs;
    // Indexes count from 0 and positions from 1, so index 0 becomes position 1; `unseen` and
    // `cpus` keep their defaults here.
    for (int index : order) jobs.push_back(NodeJob{index + 1, milliseconds[static_cast<std::size_t>(index)]});
    return jobs;
}

std::vector<NodeJob> reordered(const std::vector<NodeJob>& jobs, std::int32_t scheduleType) {
    std::vector<NodeJob> sorted = byPosition(jobs);
    std::vector<std::int64_t> milliseconds;
    for (const NodeJob& job : sorted) milliseconds.push_back(job.milliseconds);
    std::vector<NodeJob> ordered = orderedBatch(milliseconds, scheduleType);
    // Here `job.position` is a place in `sorted`, not on the command line. With positions 7, 2 and
    // 5, `sorted` holds 2, 5, 7, so a 3 fetches job 7 whole, with its own position, `unseen` and
    // `cpus`.
    for (NodeJob& job : ordered) job = sorted[static_cast<std::size_t>(job.position - 1)];
    return ordered;
}

std::vector<std::vector<NodeJob>> shareOut(const std::vector<NodeJob>& jobs, const std::vector<int>& slotCounts,
                                            std::vector<NodeJob>* unplaced) {
    std::vector<std::int64_t> milliseconds;
    std::vector<int> widths;
    bool wide = false;
    for (const NodeJob& job : jobs) {
        milliseconds.push_back(job.milliseconds);
        widths.push_back(job.cpus);
        wide = wide || job.cpus > 1;
    }
    std::vector<int> nodeOfJob(jobs.size(), -1);
    // One job with more than one processor sends the whole list through the wide split.
    if (wide) {
        splitWideJobs(milliseconds.data(), widths.data(), static_cast<int>(milliseconds.size()), slotCounts.data(),
                      static_cast<int>(slotCounts.size()), nodeOfJob.data());
    } else {
        splitJobs(milliseconds.data(), static_cast<int>(milliseconds.size()), slotCounts.data(),
                  static_cast<int>(slotCounts.size()), nodeOfJob.data());
    }
    std::vector<std::vector<NodeJob>> lists(slotCounts.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // A negative node marks a job that got no place.
        if (nodeOfJob[i] < 0) {
            unplaced->push_back(jobs[i]);
        } else {
            lists[static_cast<std::size_t>(nodeOfJob[i])].push_back(jobs[i]);
        }
    }
    return lists;
}

std::string jobNames(std::vector<NodeJob> jobs) {
    jobs = byPosition(jobs);
    std::string text;
    for (const NodeJob& job : jobs) {
        std::string cpus = job.cpus > 1 ? " on " + std::to_string(job.cpus) + " processors" : std::string();
        text += (text.empty() ? "#" : ", #") + std::to_string(job.position) + " (" + estimateText(job.milliseconds) +
                " s" + cpus + ")";
    }
    return text;
}

NodeEnd classifyNodeEnd(const NodeEndFacts& facts) {
    if (facts.endedHere || !facts.listSeen || facts.srunError) return NODE_FAILED;
    // Status 1 with `taskExit` -1 is therefore a failed node, while 1 with 1 is a node that ran.
    return facts.status == 0 || (facts.status == 1 && facts.taskExit == 1) ? NODE_RAN : NODE_FAILED;
}

int clusterStatus(int interrupt, bool failed) {
    // An interrupt outranks a failure: SIGINT, signal 2, gives 130 either way.
    if (interrupt != 0) return 128 + interrupt;
    return failed ? 1 : 0;
}

}  // namespace cluster
