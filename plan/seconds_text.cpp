#include "plan/seconds_text.h"

#include <cstdio>

namespace plan {

std::string secondsText(std::int64_t value, int unitsPerSecond, bool whole) {
    if (unitsPerSecond == 1 || whole) return std::to_string(static_cast<long long>(value / unitsPerSecond));
    // Whole units and their fraction apart, so that no value of 64 bits
    // loses a digit as a double would.
    bool negative = value < 0;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::uint64_t units = static_cast<std::uint64_t>(unitsPerSecond);
    char text[48];
    std::snprintf(text, sizeof text, "%s%llu.%03llu", negative ? "-" : "", static_cast<unsigned long long>(magnitude / units),
                  static_cast<unsigned long long>((magnitude % units) * 1000 / units));
    return text;
}

std::string secondsText(double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

}  // namespace plan
