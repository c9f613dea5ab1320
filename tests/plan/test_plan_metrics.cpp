// The figures of each policy's plan, worked out by hand for lists small
// enough to follow, and the policies that finish first.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plan/policy_plans.h"

namespace {

using namespace plan;

struct Figures {
    std::int64_t makespan;
    double meanCompletion;
    double meanWaiting;
    double busyPercent;
};

struct MetricsCase {
    const char* name;
    std::vector<std::int32_t> jobs;  // command-line order
    int processors;
    Figures figures[kPolicyCount];   // first come first serve, shortest first, longest first
    bool first[kPolicyCount];        // which finish first
};

TEST(PlanMetrics, EveryPolicysFiguresForKnownLists) {
    const double third = 1.0 / 3;
    const MetricsCase cases[] = {
        // 9 2 7 | 1 to slot 1 at 2 | 5 to 1 at 3 | 3 to 2 at 7 | 8 to 1 at 8 | 4 to 0 at 9 | 6 to 2 at 10 |
        // 2 to 0 at 13; and likewise for the two sorted orders. 47 s of work.
        {"the list of the README on three processors",
         {9, 2, 7, 1, 5, 3, 8, 4, 6, 2},
         3,
         {{16, 9.9, 5.2, 4700.0 / 48}, {19, 7.9, 3.2, 4700.0 / 57}, {16, 12.5, 7.8, 4700.0 / 48}},
         {true, false, true}},
        {"one processor runs the list end to end",
         {3, 1, 2},
         1,
         {{6, 13 * third, 7 * third, 100}, {6, 10 * third, 4 * third, 100}, {6, 14 * third, 8 * third, 100}},
         {true, true, true}},
        {"more processors than jobs: the idle ones count against busy",
         {4, 2},
         4,
         {{4, 3, 0, 37.5}, {4, 3, 0, 37.5}, {4, 3, 0, 37.5}},
         {true, true, true}},
        {"zero and negative durations take no time and no processor time",
         {0, -5, 3},
         2,
         {{3, 1, 0, 50}, {3, 1, 0, 50}, {3, 1, 0, 50}},
         {true, true, true}},
        {"nothing takes any time: makespan 0 and busy 0",
         {0, 0, -1},
         2,
         {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
         {true, true, true}},
        {"equal jobs tie on two processors",
         {2, 2, 2, 2},
         2,
         {{4, 3, 1, 100}, {4, 3, 1, 100}, {4, 3, 1, 100}},
         {true, true, true}},
        // First come: 1 and 1 at once, 9 at 1 on slot 0, 1 at 1 on slot 1.
        {"longest first alone avoids a long job last",
         {1, 1, 9, 1},
         2,
         {{10, 3.5, 0.5, 60}, {10, 3.5, 0.5, 60}, {9, 3.75, 0.75, 12.0 / 18 * 100}},
         {false, false, true}},
        {"durations whose sum passes 32 bits",
         {INT32_MAX, INT32_MAX},
         1,
         {{2LL * INT32_MAX, 1.5 * INT32_MAX, 0.5 * INT32_MAX, 100},
          {2LL * INT32_MAX, 1.5 * INT32_MAX, 0.5 * INT32_MAX, 100},
          {2LL * INT32_MAX, 1.5 * INT32_MAX, 0.5 * INT32_MAX, 100}},
         {true, true, true}},
    };
    for (const MetricsCase& c : cases) {
        PolicyPlan plans[kPolicyCount];
        planEveryPolicy(c.jobs.data(), static_cast<int>(c.jobs.size()), c.processors, plans);
        for (int type = 0; type < kPolicyCount; ++type) {
            const PlanMetrics& got = plans[type].metrics;
            const Figures& want = c.figures[type];
            EXPECT_EQ(got.makespan, want.makespan) << c.name << ", schedule type " << type;
            EXPECT_NEAR(got.meanCompletion, want.meanCompletion, 1e-9 * (1 + want.meanCompletion))
                << c.name << ", schedule type " << type;
            EXPECT_NEAR(got.meanWaiting, want.meanWaiting, 1e-9 * (1 + want.meanWaiting))
                << c.name << ", schedule type " << type;
            EXPECT_NEAR(got.busyPercent, want.busyPercent, 1e-9) << c.name << ", schedule type " << type;
            EXPECT_EQ(finishesFirst(plans, type), c.first[type]) << c.name << ", schedule type " << type;
        }
    }
}

}  // namespace
