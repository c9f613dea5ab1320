// Reading the numbers of a command line.
#ifndef CORE_NUMBERS_H
#define CORE_NUMBERS_H

#include <cstdint>

// Reads a number as atoi does: leading white space skipped, an optional sign,
// then digits up to the first non-digit; no digits gives 0. Unlike atoi, a
// value outside the signed 32-bit range saturates at INT32_MIN or INT32_MAX
// instead of being undefined.
std::int32_t readInt32(const char* text);

// a + b for non-negative a and b, or INT64_MAX where the sum would pass it:
// a total of durations that no run could reach stays the largest figure
// instead of wrapping to a small or negative one.
std::int64_t addCapped(std::int64_t a, std::int64_t b);

#endif
