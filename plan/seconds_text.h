// How scheduler-plan writes a time, in its tables, its charts and its CSV
// alike: a plan whose every time is a whole number of seconds (the
// scheduler's durations, a job list of whole estimates) in whole seconds; a
// plan with any fraction of a second, and every measured time, with three
// decimals throughout, so that the figures of one column line up ("6.000"
// over "6.900", never "6" over "6.900").
#ifndef PLAN_SECONDS_TEXT_H
#define PLAN_SECONDS_TEXT_H

#include <cstdint>
#include <string>

namespace plan {

// `value` of a plan whose unit is 1 / unitsPerSecond seconds (1 or 1000),
// `whole` where every time of the plan is a whole number of seconds.
std::string secondsText(std::int64_t value, int unitsPerSecond, bool whole);

// A measured time, or any time in seconds a plan of milliseconds gives.
std::string secondsText(double seconds);

}  // namespace plan

#endif
