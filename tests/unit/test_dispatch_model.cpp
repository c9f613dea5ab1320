/*
 * Checks the model that predicts when and on which slot each job runs, without starting any
 * process. Tables of durations go through planJobs, which fills one PlannedJob per job in dispatch
 * order, and the whole plan is compared. A second test puts orderJobs in front of planJobs and
 * looks at the latest end alone. The last one calls predictedMakespan, which takes milliseconds
 * and answers in whole seconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "core/dispatch_model.h"
#include "core/ordering.h"

// Found by argument-dependent lookup, so beside PlannedJob.
bool operator==(const PlannedJob& a, const PlannedJob& b) {
    return a.slot == b.slot && a.start == b.start && a.end == b.end;
}

// googletest calls this for a plan that does not match, so the failure shows slots and times
// instead of raw bytes.
void PrintTo(const PlannedJob& job, std::ostream* out) {
    *out << "{slot " << job.slot << ", " << job.start << " to " << job.end << "}";
}

namespace {

// plan[i] belongs to jobs[i]. A slot of -1 means that the job never runs.
struct PlanCase {
    const char* name;
    std::vector<std::int64_t> jobs;  // in dispatch order
    int slots;
    std::vector<PlannedJob> plan;
};

TEST(DispatchModel, PlansAsTheDispatcherRuns) {
    const PlanCase cases[] = {
        {"the refill goes to the slot that fell free first", {3, 5, 8}, 2, {{0, 0, 3}, {1, 0, 5}, {0, 3, 11}}},
        {"fewer jobs than slots use the lowest", {4, 2}, 4, {{0, 0, 4}, {1, 0, 2}}},
        {"one slot runs the list end to end", {2, 0, 3}, 1, {{0, 0, 2}, {0, 2, 2}, {0, 2, 5}}},
        {"slots falling free together: the lowest first", {2, 2, 1, 1}, 2,
         {{0, 0, 2}, {1, 0, 2}, {0, 2, 3}, {1, 2, 3}}},
        {"non-positive durations take no time, and the first fill still goes by slot", {0, -4, 3, 1}, 2,
         {{0, 0, 0}, {1, 0, 0}, {0, 0, 3}, {1, 0, 1}}},
        {"shortest first on two slots", {1, 1, 1, 9}, 2, {{0, 0, 1}, {1, 0, 1}, {0, 1, 2}, {1, 1, 10}}},
        {"no slot: nothing runs", {5, 6}, 0, {{-1, 0, 0}, {-1, 0, 0}}},
        {"durations far beyond 32 bits in sum", {INT32_MAX, INT32_MAX, 1}, 1,
         {{0, 0, INT32_MAX}, {0, INT32_MAX, 2LL * INT32_MAX}, {0, 2LL * INT32_MAX, 2LL * INT32_MAX + 1}}},
        {"an end that would pass 64 bits stays at the largest", {INT64_MAX - 5, 10, 3}, 1,
         {{0, 0, INT64_MAX - 5}, {0, INT64_MAX - 5, INT64_MAX}, {0, INT64_MAX, INT64_MAX}}},
    };
    for (const PlanCase& c : cases) {
        // planJobs writes into the caller's array, so the plan needs its full size beforehand.
        std::vector<PlannedJob> plan(c.jobs.size());
        planJobs(c.jobs.data(), static_cast<int>(c.jobs.size()), c.slots, plan.data());
        EXPECT_EQ(plan, c.plan) << c.name;
    }
}

// The three policies of the list 9 2 7 1 5 3 8 4 6 2 on three processors
// end at 16, 19 and 16 seconds.
TEST(DispatchModel, MakespansOfThePoliciesOnAKnownList) {
    // Indexed by schedule type. Taken shortest first, the 9 is left for last, starts at 10 and
    // ends at 19.
    const std::int64_t makespans[] = {16, 19, 16};
    for (int type = 0; type < 3; ++type) {
        // The list is made anew for each type because orderJobs reorders it in place.
        std::vector<std::int32_t> jobs = {9, 2, 7, 1, 5, 3, 8, 4, 6, 2};
        orderJobs(jobs.data(), static_cast<int>(jobs.size()), type);
        std::vector<std::int64_t> durations(jobs.begin(), jobs.end());
        std::vector<PlannedJob> plan(jobs.size());
        planJobs(durations.data(), static_cast<int>(jobs.size()), 3, plan.data());
        std::int64_t makespan = 0;
        // The last job dispatched need not end last: in the list's own order the final 2 ends at
        // 15, but the 6 before it ends at 16.
        for (const PlannedJob& job : plan) makespan = std::max(makespan, job.end);
        EXPECT_EQ(makespan, makespans[type]) << "schedule type " << type;
    }
}

// The tools' predicted makespan: whole seconds, a fraction of one rounded up,
// so that a prediction is never short of the run.
TEST(DispatchModel, PredictsWholeSecondsRoundedUp) {
    struct MakespanCase {
        const char* name;
        std::vector<std::int64_t> milliseconds;
        int slots;
        std::int64_t seconds;
    };
    // The rounding is done once, on the final end: three jobs of 1500 on one slot make 4500
    // milliseconds and so 5 seconds, where rounding each job would give 6.
    const MakespanCase cases[] = {
        {"whole seconds stay", {3000, 2000, 1000}, 2, 3},
        {"a millisecond past a second is a further second", {2001}, 4, 3},
        {"the longest lane counts, not the sum", {1500, 1500, 1500}, 3, 2},
        {"one slot runs the sum", {1500, 1500, 1500}, 1, 5},
        {"the refill goes where a slot fell free first", {3000, 5000, 8000}, 2, 11},
        {"no job takes no time", {}, 2, 0},
        {"jobs of no time take none", {0, 0}, 1, 0},
        {"a sum far beyond 32 bits of milliseconds", {4000000000000, 4000000000001}, 1, 8000000001},
    };
    for (const MakespanCase& c : cases) {
        EXPECT_EQ(predictedMakespan(c.milliseconds.data(), static_cast<int>(c.milliseconds.size()), c.slots),
                  c.seconds)
            << c.name;
    }
}

}  // namespace
