// The batch's schedule of jobs of several processors worked out without
// running anything: with one processor a job it is the dispatcher's model
// of one, and with more the sets and starts a mixed list must get.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/dispatch_model.h"
#include "core/wide_plan.h"

namespace {

TEST(WidePlan, JobsOfOneProcessorArePlannedAsTheDispatcherOfOneRunsThem) {
    std::mt19937 random(20270104);
    for (int round = 0; round < 200; ++round) {
        int slots = 1 + static_cast<int>(random() % 8);
        int count = 1 + static_cast<int>(random() % 30);
        std::vector<std::int64_t> durations;
        for (int i = 0; i < count; ++i) durations.push_back(static_cast<std::int64_t>(random() % 5) * 1000);
        std::vector<int> widths(static_cast<std::size_t>(count), 1);
        std::vector<int> numbers;
        for (int k = 0; k < slots; ++k) numbers.push_back(k);
        std::vector<PlannedJob> expected(static_cast<std::size_t>(count));
        planJobs(durations.data(), count, slots, expected.data());
        for (bool backfill : {false, true}) {
            std::vector<PlannedJob> plan(static_cast<std::size_t>(count));
            std::vector<std::vector<int>> sets;
            planWideJobs(durations.data(), durations.data(), widths.data(), count, placesByNumber(numbers), backfill,
                         plan.data(), &sets);
            for (int i = 0; i < count; ++i) {
                SCOPED_TRACE("round " + std::to_string(round) + ", job " + std::to_string(i));
                EXPECT_EQ(plan[static_cast<std::size_t>(i)].slot, expected[static_cast<std::size_t>(i)].slot);
                EXPECT_EQ(plan[static_cast<std::size_t>(i)].start, expected[static_cast<std::size_t>(i)].start);
                EXPECT_EQ(plan[static_cast<std::size_t>(i)].end, expected[static_cast<std::size_t>(i)].end);
                EXPECT_EQ(sets[static_cast<std::size_t>(i)], std::vector<int>{expected[static_cast<std::size_t>(i)].slot});
            }
        }
    }
}

TEST(WidePlan, AMixedListOnEightProcessors) {
    // In seconds, first come first serve: 4 s on 4, 2 s on 1, 3 s on 2,
    // 1 s on 1, 6 s on 1, 2 s on 2, 1 s on 4, 1 s on 1.
    const std::vector<std::int64_t> durations = {4000, 2000, 3000, 1000, 6000, 2000, 1000, 1000};
    const std::vector<int> widths = {4, 1, 2, 1, 1, 2, 4, 1};
    struct Case {
        const char* name;
        bool backfill;
        std::vector<std::int64_t> starts;
        std::vector<std::vector<int>> sets;
    };
    const Case cases[] = {
        // At 2 s one processor is free and the job of two waits for 3 s,
        // when the job of 3 s frees two more: the last job, 1 s, ends by
        // then, and starts; the job of four between them does not fit.
        {"backfilling", true, {0, 0, 0, 0, 1000, 3000, 4000, 2000},
         {{0, 1, 2, 3}, {4}, {5, 6}, {7}, {7}, {4, 5}, {0, 1, 2, 3}, {4}}},
        {"strict order", false, {0, 0, 0, 0, 1000, 3000, 4000, 4000},
         {{0, 1, 2, 3}, {4}, {5, 6}, {7}, {7}, {4, 5}, {0, 1, 2, 3}, {6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlannedJob> plan(durations.size());
        std::vector<std::vector<int>> sets;
        planWideJobs(durations.data(), durations.data(), widths.data(), static_cast<int>(durations.size()),
                     placesByNumber({0, 1, 2, 3, 4, 5, 6, 7}), c.backfill, plan.data(), &sets);
        std::vector<std::int64_t> starts;
        for (const PlannedJob& job : plan) starts.push_back(job.start);
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(sets, c.sets);
    }
}

// Two processors: a job of one for 3 s, a job of two, then a job of 1 s,
// one of 9 s and one without an estimate. Only the 1 s job starts early.
TEST(WidePlan, OnlyAJobThatCannotDelayTheNextStartsEarly) {
    const std::vector<std::int64_t> durations = {3000, 1000, 1000, 9000, 1000};
    const std::vector<int> widths = {1, 2, 1, 1, 1};
    struct Case {
        const char* name;
        std::vector<std::int64_t> estimates;
        bool backfill;
        std::vector<std::int64_t> starts;
    };
    const Case cases[] = {
        {"backfilling", {3000, 1000, 1000, 9000, -1}, true, {0, 3000, 0, 4000, 4000}},
        {"strict order", {3000, 1000, 1000, 9000, -1}, false, {0, 3000, 4000, 4000, 5000}},
        // Without an estimate, the first job holds the job of two's
        // reservation: nothing is known to end before it.
        {"the first job without an estimate", {-1, 1000, 1000, 9000, -1}, true, {0, 3000, 4000, 4000, 5000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlannedJob> plan(durations.size());
        std::vector<std::vector<int>> sets;
        planWideJobs(durations.data(), c.estimates.data(), widths.data(), static_cast<int>(durations.size()),
                     placesByNumber({0, 1}), c.backfill, plan.data(), &sets);
        std::vector<std::int64_t> starts;
        for (const PlannedJob& job : plan) starts.push_back(job.start);
        EXPECT_EQ(starts, c.starts);
    }
}

}  // namespace
