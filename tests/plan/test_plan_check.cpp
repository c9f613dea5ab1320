// Holding a run's launch lines against the plan, and the ties in a plan that
// only a real run decides.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plan/plan_run.h"
#include "plan/policy_plans.h"

namespace {

using namespace plan;

struct TieCase {
    const char* name;
    std::vector<std::int32_t> jobs;
    int processors;
    int firstTie[kPolicyCount];  // per schedule type
};

TEST(PlanTies, TheFirstChoiceAmongProcessorsFallingFreeInTheSameSecond) {
    const TieCase cases[] = {
        // Shortest first: 4 at 2 s, when the second and third fall free;
        // longest first: 3 at 13 s, when all three do.
        {"the README's list on three processors", {9, 2, 7, 1, 5, 3, 8, 4, 6, 2}, 3, {-1, 4, 6}},
        {"one processor never chooses", {3, 3, 1}, 1, {-1, -1, -1}},
        {"the first fill is no choice", {2, 2}, 2, {-1, -1, -1}},
        {"jobs of no time free their processors together", {0, 0, 3}, 2, {2, 2, -1}},
        {"ends a second apart", {1, 4, 2, 3}, 2, {-1, -1, -1}},
    };
    for (const TieCase& c : cases) {
        PolicyPlan plans[kPolicyCount];
        planEveryPolicy(c.jobs.data(), static_cast<int>(c.jobs.size()), c.processors, plans);
        for (int type = 0; type < kPolicyCount; ++type) {
            EXPECT_EQ(firstTiedChoice(plans[type]), c.firstTie[type]) << c.name << ", schedule type " << type;
        }
    }
}

struct CheckCase {
    const char* name;
    std::vector<std::int32_t> jobs;  // command-line order, planned longest first on masks 0x1 and 0x2
    std::vector<std::pair<std::int32_t, std::int32_t>> launches;  // seconds and mask, as the lines came
    std::string reason;                                           // empty when as planned
};

TEST(StartedAsPlanned, EveryLaunchInOrderOnItsProcessor) {
    const std::string tie = "; launch 3 was planned on a tie at 2 s, which the real ends decide";
    const CheckCase cases[] = {
        {"as planned", {1, 4, 2, 3}, {{4, 0x1}, {3, 0x2}, {2, 0x2}, {1, 0x1}}, ""},
        {"on the other processor", {1, 4, 2, 3}, {{4, 0x1}, {3, 0x2}, {2, 0x1}, {1, 0x1}},
         "launch 3 was 2 s on 0x0001, predicted 2 s on 0x0002"},
        {"out of order", {1, 4, 2, 3}, {{3, 0x1}, {4, 0x2}, {2, 0x2}, {1, 0x1}},
         "launch 1 was 3 s on 0x0001, predicted 4 s on 0x0001"},
        {"a job never launched", {1, 4, 2, 3}, {{4, 0x1}, {3, 0x2}, {2, 0x2}}, "3 launch lines for 4 jobs"},
        {"a tie before the difference is named", {2, 2, 1, 1}, {{2, 0x1}, {2, 0x2}, {1, 0x2}, {1, 0x1}},
         "launch 3 was 1 s on 0x0002, predicted 1 s on 0x0001" + tie},
    };
    const std::int32_t masks[] = {0x1, 0x2};
    for (const CheckCase& c : cases) {
        PolicyPlan plans[kPolicyCount];
        planEveryPolicy(c.jobs.data(), static_cast<int>(c.jobs.size()), 2, plans);
        MeasuredRun run = {2, {}, 0.0, 0, 0};
        for (const auto& launch : c.launches) run.launches.push_back({launch.first, launch.second, 0.0});
        char reason[256] = "";
        bool planned = startedAsPlanned(run, plans[2], masks, reason, sizeof reason);
        EXPECT_EQ(planned, c.reason.empty()) << c.name;
        if (!planned) {
            EXPECT_EQ(std::string(reason), c.reason) << c.name;
        }
    }
}

}  // namespace
