// The two orderings a schedule type can ask for; first come first serve keeps
// the command-line order and has none.
#ifndef CORE_ORDERING_H
#define CORE_ORDERING_H

#include <cstdint>

// Puts `count` durations into ascending order, in place (shortest job first).
void sort1(std::int32_t* list, int count);

// Puts `count` durations into descending order, in place (longest job first).
void sort2(std::int32_t* list, int count);

// Puts `count` durations into the dispatch order of `scheduleType` (0, 1 or
// 2), in place; first come first serve leaves them as they are.
void orderJobs(std::int32_t* list, int count, int scheduleType);

// Fills `order` with 0 to count - 1 in the dispatch order of `scheduleType`
// for jobs of the given estimates (seconds): the same orders as orderJobs,
// with ties kept in their input order.
void orderByEstimate(const std::int64_t* estimates, int count, int scheduleType, int* order);

#endif
