/*
 * Checks how a list of job lengths is divided over nodes with different numbers of slots, for jobs
 * that take one slot and for jobs that hold several. The table of one-slot cases goes through
 * orderJobs and then splitJobs, and planJobs confirms that each node, left to run its own list,
 * keeps the start times of the plan over all slots. Random lists then hold splitWideJobs at width
 * 1 to the result of splitJobs, and a last table covers wider jobs. Result arrays are preset to
 * values that name no node and differ from -1, the mark of an unplaced job, so an entry left
 * unwritten shows up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/dispatch_model.h"
#include "core/node_split.h"
#include "core/ordering.h"

namespace {

// One split and its expected outcome. A position in slotCounts is a node's number and matches the
// same position in nodeLists. As the cases show, scheduleType 0 keeps the given order, 1 runs the
// shortest first and 2 the longest first.
struct SplitCase {
    const char* name;
    int scheduleType;
    std::vector<std::int32_t> jobs;  // in command-line order
    std::vector<int> slotCounts;
    std::vector<std::vector<std::int32_t>> nodeLists;  // each node's jobs, in its run order
};

// Each node's jobs in the order given, and those given to no node.
std::vector<std::vector<std::int32_t>> listsOf(const std::vector<std::int32_t>& jobs,
                                               const std::vector<int>& nodeOfJob, int nodeCount,
                                               std::vector<std::int32_t>* unplaced) {
    // One list per node from the start, so that a node without jobs compares as an empty list and
    // does not shift the others.
    std::vector<std::vector<std::int32_t>> lists(static_cast<std::size_t>(nodeCount));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // Catches both -1 and a leftover -2. Without this branch the cast below would turn a
        // negative node into a huge index.
        if (nodeOfJob[i] < 0) {
            unplaced->push_back(jobs[i]);
        } else {
            lists[static_cast<std::size_t>(nodeOfJob[i])].push_back(jobs[i]);
        }
    }
    return lists;
}

TEST(NodeSplit, GivesEachJobToTheNodeFallingFreeFirst) {
    // In the second case 9 and 2 take node 0, 7 and 1 take node 1. The slots then fall free at 9,
    // 2, 7 and 1, so 5 goes to node 1 until 6, 3 to node 0 until 5, 8 to node 0 at 5, and 4 to
    // node 1 at 6.
    const SplitCase cases[] = {
        {"one node runs the whole list in the policy's order", 1, {9, 2, 7, 1, 5}, {3}, {{1, 2, 5, 7, 9}}},
        {"equal nodes, first come first serve: refills go where a slot fell free first", 0,
         {9, 2, 7, 1, 5, 3, 8, 4}, {2, 2}, {{9, 2, 3, 8}, {7, 1, 5, 4}}},
        {"unequal nodes, longest first: a tie of all four slots goes to the lowest node", 2,
         {9, 2, 7, 1, 5, 3, 8, 4, 6, 2}, {1, 3}, {{9, 2, 2}, {8, 7, 6, 5, 4, 3, 1}}},
        {"more nodes than jobs: the last node gets none", 1, {4, 3}, {1, 1, 1}, {{3}, {4}, {}}},
        {"zero-second jobs spread: a tie goes to the slot with the fewest jobs, then the lowest node", 0,
         {0, 0, 0, 5}, {1, 1}, {{0, 0}, {0, 5}}},
        {"many zero-second jobs go round every slot of every node", 0, {0, 0, 0, 0, 0, 0, 0}, {2, 1},
         {{0, 0, 0, 0, 0}, {0, 0}}},
        {"a node with no slot runs nothing", 0, {3, 1, 2}, {0, 2}, {{}, {3, 1, 2}}},
    };
    for (const SplitCase& c : cases) {
        std::vector<std::int32_t> ordered = c.jobs;
        // Sorts in place. splitJobs takes the jobs in the order they are to be dispatched, so this
        // has to come first.
        orderJobs(ordered.data(), static_cast<int>(ordered.size()), c.scheduleType);
        std::vector<std::int64_t> jobs(ordered.begin(), ordered.end());
        int nodeCount = static_cast<int>(c.slotCounts.size());
        std::vector<int> nodeOfJob(jobs.size(), -2);
        splitJobs(jobs.data(), static_cast<int>(jobs.size()), c.slotCounts.data(), nodeCount,
                  nodeOfJob.data());
        std::vector<std::int32_t> unplaced;
        EXPECT_EQ(listsOf(ordered, nodeOfJob, nodeCount, &unplaced), c.nodeLists) << c.name;
        EXPECT_TRUE(unplaced.empty()) << c.name;

        // Each node's scheduler, running its own list on its own slots, starts
        // every job when the plan over all the nodes said.
        std::vector<PlannedJob> whole(jobs.size());
        int totalSlots = 0;
        for (int count : c.slotCounts) totalSlots += count;
        // The plan for all slots pooled as if they belonged to one machine, against which the
        // nodes' own plans are held.
        planJobs(jobs.data(), static_cast<int>(jobs.size()), totalSlots, whole.data());
        for (int node = 0; node < nodeCount; ++node) {
            std::vector<std::int64_t> own;
            std::vector<std::int64_t> wholeStarts;
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                if (nodeOfJob[i] != node) continue;
                // Taken in list order, which keeps the policy's order within the node; planJobs
                // would otherwise give other start times.
                own.push_back(jobs[i]);
                wholeStarts.push_back(whole[i].start);
            }
            std::vector<PlannedJob> local(own.size());
            // For a node without slots this call has neither jobs nor slots, and both lists of
            // starts stay empty.
            planJobs(own.data(), static_cast<int>(own.size()), c.slotCounts[static_cast<std::size_t>(node)],
                     local.data());
            std::vector<std::int64_t> localStarts;
            for (const PlannedJob& job : local) localStarts.push_back(job.start);
            // For node 1 of the second case the jobs 7, 1, 5 and 4 start at 0, 0, 1 and 6 in both
            // plans.
            EXPECT_EQ(localStarts, wholeStarts) << c.name << ", node " << node;
        }
    }
}

TEST(NodeSplit, NoSlotOnAnyNodePlacesNoJob) {
    const std::int64_t jobs[] = {5, 1};
    const int slotCounts[] = {0, 0};
    // Preset to a node that does not exist, so that the -1 expected below must have been written
    // by the call.
    int nodeOfJob[] = {7, 7};
    splitJobs(jobs, 2, slotCounts, 2, nodeOfJob);
    EXPECT_EQ(nodeOfJob[0], -1);
    EXPECT_EQ(nodeOfJob[1], -1);
}

// With every job of one processor the wide split is the split, on lists
// of every kind: ties of zero-second jobs, nodes without slots, long lists.
TEST(NodeSplit, JobsOfOneProcessorSplitAlikeWideOrNot) {
    // A fixed seed, with the raw numbers reduced by remainder: the standard fixes the output of
    // mt19937 but not that of its distributions, so a failing round comes back the same with any
    // library.
    std::mt19937 random(36);
    for (int round = 0; round < 200; ++round) {
        std::vector<int> slotCounts(static_cast<std::size_t>(1 + random() % 5));
        // From 0 to 3 slots, so some nodes have none, and a round where no node has any is
        // possible too.
        for (int& count : slotCounts) count = static_cast<int>(random() % 4);
        // From 0 to 39 jobs; the empty list is a case of its own.
        std::vector<std::int64_t> jobs(static_cast<std::size_t>(random() % 40));
        for (std::int64_t& job : jobs) job = random() % 3 == 0 ? 0 : static_cast<std::int64_t>(random() % 5000);
        std::vector<int> widths(jobs.size(), 1);
        int nodeCount = static_cast<int>(slotCounts.size());
        std::vector<int> narrow(jobs.size(), -2);
        std::vector<int> wide(jobs.size(), -2);
        splitJobs(jobs.data(), static_cast<int>(jobs.size()), slotCounts.data(), nodeCount, narrow.data());
        splitWideJobs(jobs.data(), widths.data(), static_cast<int>(jobs.size()), slotCounts.data(), nodeCount,
                      wide.data());
        EXPECT_EQ(wide, narrow) << "round " << round;
    }
}

// A job of K processors goes to a node of at least K slots, the one where
// K fall free first, and holds them all until it ends.
TEST(NodeSplit, AJobOfSeveralProcessorsGoesWhereThatManyFallFreeFirst) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> jobs;  // in the policy's order
        std::vector<int> widths;
        std::vector<int> slotCounts;
        std::vector<int> nodeOfJob;
    };
    // In the third case node 0 has slots free at 9 and 1, node 1 at 3 and 3. One slot is free
    // first on node 0, but two together only at 9, against 3 on node 1, so the job of 2 goes to
    // node 1. In the fifth, the job of 10 holds both slots of node 0 until 10, so the two short
    // jobs run one after the other on node 1.
    const Case cases[] = {
        {"a job of 2 passes the node of 1", {5, 5}, {2, 1}, {1, 2}, {1, 0}},
        {"a job of 4 goes to the node that has 4, and holds all of it", {3, 3, 4, 1}, {1, 1, 4, 1}, {2, 4},
         {0, 0, 1, 0}},
        {"a job of 2 goes where its second slot falls free first, not its first", {9, 1, 3, 3, 5},
         {1, 1, 1, 1, 2}, {2, 2}, {0, 0, 1, 1, 1}},
        {"a job wider than every node goes nowhere, the others still go", {1, 1, 1}, {1, 3, 1}, {2, 2},
         {0, -1, 0}},
        {"held slots stay held for its length: the next job of 1 takes the other node", {10, 1, 1}, {2, 1, 1},
         {2, 1}, {0, 1, 1}},
        {"a tie of nodes goes to the lowest", {4, 4}, {2, 2}, {2, 2}, {0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<int> nodeOfJob(c.jobs.size(), -2);
        splitWideJobs(c.jobs.data(), c.widths.data(), static_cast<int>(c.jobs.size()), c.slotCounts.data(),
                      static_cast<int>(c.slotCounts.size()), nodeOfJob.data());
        // The whole list is compared, so a job that is too wide must show as -1 without moving the
        // jobs after it.
        EXPECT_EQ(nodeOfJob, c.nodeOfJob) << c.name;
    }
}

}  // namespace
