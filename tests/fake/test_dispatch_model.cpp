// The model of the dispatcher against the dispatcher itself: random lists run
// whole on the fake platform, whose children take exactly their durations on
// a virtual clock, must start where and when the model says.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/dispatch_model.h"
#include "fake/fake_platform.h"
#include "core/ordering.h"
#include "scheduler/run_sequence.h"
#include "support/output_capture.h"

namespace {

// Gives 64 for an empty mask, so a child never pinned matches no processor. The bound is tested
// first because a shift by 64 is undefined.
int lowestBit(DWORD_PTR mask) {
    int bit = 0;
    while (bit < 64 && ((mask >> bit) & 1u) == 0) ++bit;
    return bit;
}

TEST(DispatchModel, PredictsEveryStartOfRealRunsOnTheFakePlatform) {
    // A fixed seed, so a failing round comes back on the next run.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        // From 1, so at least one processor is allowed.
        DWORD_PTR mask = std::uniform_int_distribution<unsigned>(1, 0xffff)(random);
        int type = round % 3;
        std::vector<std::int32_t> jobs(std::uniform_int_distribution<std::size_t>(1, 40)(random));
        // Negative durations are included: the fake runs them for no time.
        for (std::int32_t& seconds : jobs) seconds = std::uniform_int_distribution<std::int32_t>(-2, 9)(random);

        std::vector<std::string> arguments = {"scheduler", std::to_string(type)};
        for (std::int32_t seconds : jobs) arguments.push_back(std::to_string(seconds));
        std::vector<char*> argv;
        // The pointers are into the strings, so arguments must be complete before they are taken.
        for (std::string& argument : arguments) argv.push_back(argument.data());
        fakeReset(mask, {});
        OutputCapture capture = beginCapture(stdout);
        int status = runScheduler(static_cast<int>(argv.size()), argv.data());
        endCapture(&capture);
        ASSERT_EQ(status, 0);

        std::vector<int> processors;
        for (int n = 0; n < 16; ++n) {
            if ((mask >> n) & 1u) processors.push_back(n);
        }
        // Sorted in place only after the run, which got the unsorted list; from here jobs[i] is
        // the job started i-th.
        orderJobs(jobs.data(), static_cast<int>(jobs.size()), type);
        std::vector<std::int64_t> durations(jobs.begin(), jobs.end());
        std::vector<PlannedJob> plan(jobs.size());
        planJobs(durations.data(), static_cast<int>(jobs.size()), static_cast<int>(processors.size()), plan.data());

        const std::vector<FakeChild>& children = fakeState().children;
        ASSERT_EQ(children.size(), jobs.size()) << "round " << round;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(children[i].commandLine, "busyWork_64.exe " + std::to_string(jobs[i]));
            // The model's slot is a place among the allowed processors, not a number: with mask
            // 0xa these are 1 and 3, so slot 1 is processor 3.
            EXPECT_EQ(lowestBit(children[i].pinnedMask), processors[static_cast<std::size_t>(plan[i].slot)])
                << "round " << round << ", job " << i;
            EXPECT_EQ(children[i].startTime, plan[i].start) << "round " << round << ", job " << i;
            EXPECT_EQ(children[i].endTime, plan[i].end) << "round " << round << ", job " << i;
        }
    }
}

}  // namespace
