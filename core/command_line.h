// A scheduler's command line: the schedule type and the usage text. The
// exit statuses of a run are in core/exit_statuses.h.
#ifndef CORE_COMMAND_LINE_H
#define CORE_COMMAND_LINE_H

#include <cstdint>
#include <string>

#include "core/exit_statuses.h"
#include "core/numbers.h"

enum ScheduleType : int {
    FIRST_COME_FIRST_SERVE = 0,
    SHORTEST_JOB_FIRST = 1,
    LONGEST_JOB_FIRST = 2,
};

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

// The usage text's lines that name each schedule type ("Where:
// SCHEDULE_TYPE = 0 means ..."), for every program whose usage takes a
// schedule type; printScheduleTypes writes them on standard error.
std::string scheduleTypesText();
void printScheduleTypes();

#endif
