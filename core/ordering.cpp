#include "core/ordering.h"

#include <algorithm>
#include <functional>

#include "core/command_line.h"

// A job is nothing but its duration, so the sorted order of a list is unique
// and any correct sort yields it; an O(n log n) one keeps a command line's
// worth of jobs (about 150,000 on Linux) quick to order.

void sort1(std::int32_t* list, int count) {
    if (count > 1) std::sort(list, list + count);
}

void sort2(std::int32_t* list, int count) {
    if (count > 1) std::sort(list, list + count, std::greater<std::int32_t>());
}

void orderJobs(std::int32_t* list, int count, int scheduleType) {
    if (scheduleType == SHORTEST_JOB_FIRST) sort1(list, count);
    if (scheduleType == LONGEST_JOB_FIRST) sort2(list, count);
}

void orderByEstimate(const std::int64_t* estimates, int count, int scheduleType, int* order) {
    for (int i = 0; i < count; ++i) order[i] = i;
    if (scheduleType == SHORTEST_JOB_FIRST) {
        std::stable_sort(order, order + count, [estimates](int a, int b) { return estimates[a] < estimates[b]; });
    }
    if (scheduleType == LONGEST_JOB_FIRST) {
        std::stable_sort(order, order + count, [estimates](int a, int b) { return estimates[a] > estimates[b]; });
    }
}
