// Reading the command line: the schedule type, the job durations and the
// usage text.
#ifndef CORE_COMMAND_LINE_H
#define CORE_COMMAND_LINE_H

#include <cstdint>

enum ScheduleType : int {
    FIRST_COME_FIRST_SERVE = 0,
    SHORTEST_JOB_FIRST = 1,
    LONGEST_JOB_FIRST = 2,
};

// Reads a number as atoi does: leading white space skipped, an optional sign,
// then digits up to the first non-digit; no digits gives 0. Unlike atoi, a
// value outside the signed 32-bit range saturates at INT32_MIN or INT32_MAX
// instead of being undefined.
std::int32_t readInt32(const char* text);

// The words the usage text gives a schedule type (0, 1 or 2), such as
// "shortest job first".
const char* scheduleTypeName(int scheduleType);

// Checks a scheduler's command line: a schedule type of 0 to 2 and at least
// one duration. When it is wrong, writes the usage text naming the program
// (`fallbackName` where argv has no name) and returns false; otherwise
// stores the schedule type.
bool readScheduleType(int argc, char** argv, const char* fallbackName, std::int32_t* scheduleType);

// Writes the usage text, naming the program as `programName`, on standard
// error.
void printUsage(const char* programName);

#endif
