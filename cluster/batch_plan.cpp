/*
 * Puts job lengths into a policy's order, shares them over nodes and judges how a node's srun and
 * the whole run ended. orderJobs and splitJobs work on bare lengths, so the functions here take
 * the lengths out of the NodeJob list, call them, and then match the results back to the jobs. No
 * state is kept between calls; shareOut expects jobs that orderedBatch or reordered has already
 * put in order.
 */
#include "cluster/batch_plan.h"

#include <algorithm>
#include <map>
#include <utility>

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

std::vector<NodeJob> orderedBatch(const std::vector<std::int32_t>& seconds, std::int32_t scheduleType) {
    std::vector<std::int32_t> ordered = seconds;
    orderJobs(ordered.data(), static_cast<int>(ordered.size()), scheduleType);
    // The places of each length, earliest first, each taken once.
    std::map<std::int32_t, std::vector<int>> places;
    // Walking backwards leaves each length's places in descending order, so back() is the earliest
    // one left. For lengths 5, 3, 5 the places of 5 are {3, 1}: place 1 is handed out first, then
    // 3.
    for (std::size_t i = seconds.size(); i > 0; --i) places[seconds[i - 1]].push_back(static_cast<int>(i));
    std::vector<NodeJob> jobs;
    for (std::int32_t length : ordered) {
        // back() needs a place to be left, which holds as long as orderJobs only rearranges the
        // lengths it was given.
        std::vector<int>& left = places[length];
        jobs.push_back(NodeJob{left.back(), length});
        left.pop_back();
    }
    return jobs;
}

std::vector<NodeJob> reordered(const std::vector<NodeJob>& jobs, std::int32_t scheduleType) {
    std::vector<NodeJob> sorted = byPosition(jobs);
    std::vector<std::int32_t> seconds;
    for (const NodeJob& job : sorted) seconds.push_back(job.seconds);
    std::vector<NodeJob> ordered = orderedBatch(seconds, scheduleType);
    // orderedBatch numbered the jobs by their index in `sorted`, counted from 1. Swapping in the
    // job found there restores its real position and its `unseen` mark: with jobs from places 4
    // and 9, position 2 stands for sorted[1], the job of place 9.
    for (NodeJob& job : ordered) job = sorted[static_cast<std::size_t>(job.position - 1)];
    return ordered;
}

std::vector<std::vector<NodeJob>> shareOut(const std::vector<NodeJob>& jobs, const std::vector<int>& slotCounts,
                                            std::vector<NodeJob>* unplaced) {
    std::vector<std::int32_t> seconds;
    for (const NodeJob& job : jobs) seconds.push_back(job.seconds);
    // Starting at -1 makes a job that splitJobs assigns to no node count as unplaced.
    std::vector<int> nodeOfJob(jobs.size(), -1);
    splitJobs(seconds.data(), static_cast<int>(seconds.size()), slotCounts.data(),
              static_cast<int>(slotCounts.size()), nodeOfJob.data());
    std::vector<std::vector<NodeJob>> lists(slotCounts.size());
    // Going through the jobs in their given order keeps the policy's order within each node's
    // list.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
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
        text += (text.empty() ? "#" : ", #") + std::to_string(job.position) + " (" + std::to_string(job.seconds) +
                " s)";
    }
    return text;
}

NodeEnd classifyNodeEnd(const NodeEndFacts& facts) {
    if (facts.endedHere || !facts.listSeen || facts.srunError) return NODE_FAILED;
    // A status of 1 with taskExit 1 gives NODE_RAN; the same status with taskExit -1 gives
    // NODE_FAILED.
    return facts.status == 0 || (facts.status == 1 && facts.taskExit == 1) ? NODE_RAN : NODE_FAILED;
}

int clusterStatus(int interrupt, bool failed) {
    // The interrupt outranks a failure: SIGINT, signal 2, gives 130 even when `failed` is set.
    if (interrupt != 0) return 128 + interrupt;
    return failed ? 1 : 0;
}

}  // namespace cluster
