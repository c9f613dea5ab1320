// The choice of the next job to start among jobs of several processors: the
// first in order when it fits; with backfilling, a later one only where it
// cannot delay the first, by the estimates.
#include <gtest/gtest.h>

#include <vector>

#include "core/backfill.h"

namespace {

// The rows rest on the first job's reservation: the earliest time at which the free processors,
// plus those of running jobs ended by then, suffice for it. A later job may pass it by ending no
// later than that, or by fitting in what the first leaves over.
TEST(Backfill, ALaterJobStartsOnlyWhereItCannotDelayTheFirst) {
    struct Case {
        const char* name;
        // In starting order, each an estimated duration in milliseconds, -1 for none, and a
        // processor count.
        std::vector<WaitingJob> waiting;
        int freeCount;
        // End time and processor count, in no particular order of ends.
        std::vector<RunningJob> running;
        // On the same clock as the running jobs' ends; a waiting job's estimate counts from here.
        std::int64_t now;
        bool backfill;
        // An index into waiting, or -1 when nothing may start now.
        int expected;
    };
    // Eight processors; a job of 4 runs until 10 s, so 4 are free.
    const std::vector<RunningJob> fourUntil10 = {{10000, 4}};
    // With 2 free and ends at 20000 (4 processors) and 5000 (2), a first job of 3 is reserved at
    // 5000, when 4 are free: one is left over, so the 30000 ms job of 1 starts.
    const Case cases[] = {
        {"the first fits", {{5000, 4}, {1000, 1}}, 4, fourUntil10, 0, true, 0},
        {"ends before the first's reservation", {{5000, 8}, {5000, 2}}, 4, fourUntil10, 0, true, 1},
        {"ends just at the reservation", {{5000, 8}, {10000, 4}}, 4, fourUntil10, 0, true, 1},
        {"ends after it, and the first needs every processor", {{5000, 8}, {10001, 1}}, 4, fourUntil10, 0, true, -1},
        {"ends after it, on processors the first leaves over", {{5000, 6}, {20000, 2}}, 4, fourUntil10, 0, true, 1},
        {"ends after it, on more than the first leaves over", {{5000, 6}, {20000, 3}}, 4, fourUntil10, 0, true, -1},
        {"the first that cannot delay it, in order", {{5000, 8}, {20000, 2}, {3000, 2}}, 4, fourUntil10, 0, true, 2},
        {"wider than the free processors", {{5000, 8}, {1000, 5}}, 4, fourUntil10, 0, true, -1},
        {"no estimate: never early", {{5000, 8}, {-1, 1}}, 4, fourUntil10, 0, true, -1},
        {"without backfilling", {{5000, 8}, {1000, 1}}, 4, fourUntil10, 0, false, -1},
        {"a running job without an estimate holds the reservation", {{5000, 8}, {1000, 1}}, 4, {{kUnknownEnd, 4}}, 0,
         true, -1},
        {"later on the clock", {{5000, 8}, {5000, 2}}, 4, fourUntil10, 6000, true, -1},
        {"a running job past its estimate: the reservation is now", {{5000, 8}, {1000, 1}}, 4, fourUntil10, 12000, true,
         -1},
        {"jobs ending together free their processors together", {{5000, 8}, {9000, 4}}, 4, {{10000, 2}, {10000, 2}},
         500, true, 1},
        {"the reservation counts the earliest ends first", {{5000, 4}, {7000, 2}}, 2, {{20000, 4}, {5000, 2}}, 0, true,
         -1},
        {"and leaves over what the earliest free beyond it", {{5000, 3}, {30000, 1}}, 2, {{20000, 4}, {5000, 2}}, 0,
         true, 1},
        {"no processor free", {{5000, 1}}, 0, {{10000, 8}}, 0, true, -1},
        {"nothing waits", {}, 4, fourUntil10, 0, true, -1},
    };
    for (const Case& c : cases) {
        // The row with nothing waiting passes a count of 0 with a pointer that may be null.
        EXPECT_EQ(nextToStart(c.waiting.data(), static_cast<int>(c.waiting.size()), c.freeCount, c.running.data(),
                              static_cast<int>(c.running.size()), c.now, c.backfill),
                  c.expected)
            << c.name;
    }
}

}  // namespace
