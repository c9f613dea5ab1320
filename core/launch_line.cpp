#include "core/launch_line.h"

#include <cstdio>
#include <cstring>

int formatLaunchLine(char* line, std::int32_t seconds, std::int32_t mask) {
    return std::snprintf(line, kLaunchLineSize, "launched %d second job on processor with mask %#6.4x\n",
                         static_cast<int>(seconds), static_cast<unsigned>(mask));
}

// Takes the numbers, then holds the line against the one they format to, so
// that only what the dispatcher writes is read as a launch.
bool readLaunchLine(const char* line, std::int32_t* seconds, std::int32_t* mask) {
    int readSeconds = 0;
    unsigned readMask = 0;
    if (std::sscanf(line, "launched %d second job on processor with mask %x", &readSeconds, &readMask) != 2) {
        return false;
    }
    char expected[kLaunchLineSize];
    int length = formatLaunchLine(expected, readSeconds, static_cast<std::int32_t>(readMask));
    if (length < 1 || std::strlen(line) != static_cast<std::size_t>(length - 1) ||
        std::strncmp(line, expected, static_cast<std::size_t>(length - 1)) != 0) {
        return false;
    }
    *seconds = readSeconds;
    *mask = static_cast<std::int32_t>(readMask);
    return true;
}
