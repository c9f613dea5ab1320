/*
 * Scales test deadlines by build and by usable processors.
 */
#include "support/hang_guard.h"

#include <vector>

#include "support/child_process.h"

int slowdownFactor() {
    std::size_t processors = usableProcessors().size();
    // A count of 0 is treated as one processor.
    int forProcessors = processors <= 1 ? 4 : processors < 4 ? 2 : 1;
    return SCHEDULER_TEST_BUILD_SLOWDOWN * forProcessors;
}

std::chrono::seconds hangGuard(int seconds) { return std::chrono::seconds(seconds * slowdownFactor()); }
