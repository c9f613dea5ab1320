/*
 * Accepts a command line by its schedule type and argument count, or answers it with the usage
 * text on standard error. The durations are only counted here, so a malformed one still passes.
 * The usage text takes its names from scheduleTypeName, whose last return serves type 0 and any
 * unknown value.
 */
#include "core/command_line.h"

#include <cstdio>

const char* scheduleTypeName(int scheduleType) {
    if (scheduleType == SHORTEST_JOB_FIRST) return "shortest job first";
    if (scheduleType == LONGEST_JOB_FIRST) return "longest job first";
    return "first come first serve";
}

std::string scheduleTypesText() {
    std::string text;
    for (int type = FIRST_COME_FIRST_SERVE; type <= LONGEST_JOB_FIRST; ++type) {
        char line[96];
        std::snprintf(line, sizeof line, "%s SCHEDULE_TYPE = %d means \"%s\"\n", type == 0 ? "Where:" : "      ", type,
                      scheduleTypeName(type));
        text += line;
    }
    return text;
}

void printScheduleTypes() { std::fputs(scheduleTypesText().c_str(), stderr); }

void printUsage(const char* programName) {
    std::fprintf(stderr, "usage: %s  SCHEDULE_TYPE  SECONDS...\n", programName);
    printScheduleTypes();
    std::fflush(stderr);
}

bool readScheduleType(int argc, char** argv, const char* fallbackName, std::int32_t* scheduleType) {
    const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName;
    std::int32_t type = argc > 2 ? readInt32(argv[1]) : -1;
    // Unsigned, one comparison also rejects negatives: the -1 set when no duration follows becomes
    // 4294967295, above 2.
    if (static_cast<std::uint32_t>(type) > LONGEST_JOB_FIRST) {
        printUsage(programName);
        return false;
    }
    *scheduleType = type;
    return true;
}
