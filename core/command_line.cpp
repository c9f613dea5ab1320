#include "core/command_line.h"

#include <cstdio>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::int32_t readInt32(const char* text) {
    while (isSpace(*text)) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    // Accumulates the magnitude, which stops growing at one past INT32_MAX,
    // the magnitude of INT32_MIN: every longer run of digits saturates too.
    const std::int64_t limit = std::int64_t{INT32_MAX} + 1;
    std::int64_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > limit) magnitude = limit;
    }
    if (negative) return static_cast<std::int32_t>(-magnitude);
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(magnitude);
}

const char* scheduleTypeName(int scheduleType) {
    if (scheduleType == SHORTEST_JOB_FIRST) return "shortest job first";
    if (scheduleType == LONGEST_JOB_FIRST) return "longest job first";
    return "first come first serve";
}

void printUsage(const char* programName) {
    std::fprintf(stderr, "usage: %s  SCHEDULE_TYPE  SECONDS...\n", programName);
    for (int type = FIRST_COME_FIRST_SERVE; type <= LONGEST_JOB_FIRST; ++type) {
        std::fprintf(stderr, "%s SCHEDULE_TYPE = %d means \"%s\"\n", type == 0 ? "Where:" : "      ", type,
                     scheduleTypeName(type));
    }
    std::fflush(stderr);
}

bool readScheduleType(int argc, char** argv, const char* fallbackName, std::int32_t* scheduleType) {
    const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName;
    std::int32_t type = argc > 2 ? readInt32(argv[1]) : -1;
    if (static_cast<std::uint32_t>(type) > LONGEST_JOB_FIRST) {
        printUsage(programName);
        return false;
    }
    *scheduleType = type;
    return true;
}
