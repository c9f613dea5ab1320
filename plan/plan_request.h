// Reading scheduler-plan's command line, and its usage text.
#ifndef PLAN_PLAN_REQUEST_H
#define PLAN_PLAN_REQUEST_H

#include <cstdint>
#include <vector>

namespace plan {

struct PlanRequest {
    int processorCount;   // 1 to 16; 0: the processors the scheduler would use here
    const char* svgPath;  // where the chart goes; null for none
    const char* csvPath;  // where the plans go as CSV; "-" for standard output, null for nowhere
    int runType;          // the schedule type to run for real, 0 to 2; -1 for no run
    bool quiet;           // no status line during the run
    std::vector<std::int32_t> jobs;  // in command-line order, read as the scheduler reads them
};

// Reads the options, each an argument beginning with two dashes followed by
// its value (--quiet has none), wherever they stand, and every other
// argument as a duration.
// Returns false when the usage text is due: no duration, an unknown option,
// an option without its value, a processor count outside 1 to 16, a schedule
// type outside 0 to 2, or --processors with --run (the scheduler always uses
// its own processors). A duration is never wrong: it is read as the
// scheduler reads it.
bool readPlanRequest(int argc, char** argv, PlanRequest* request);

// Writes the usage text, naming the program as `programName`, on standard
// error.
void printPlanUsage(const char* programName);

}  // namespace plan

#endif
