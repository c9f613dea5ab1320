// Reading the numbers of a command line.
#ifndef CORE_NUMBERS_H
#define CORE_NUMBERS_H

#include <cstdint>

// Reads a number as atoi does: leading white space skipped, an optional sign,
// then digits up to the first non-digit; no digits gives 0. Unlike atoi, a
// value outside the signed 32-bit range saturates at INT32_MIN or INT32_MAX
// instead of being undefined.
std::int32_t readInt32(const char* text);

#endif
