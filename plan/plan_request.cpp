#include "plan/plan_request.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dispatch/processor_slots.h"
#include "core/command_line.h"

namespace plan {

namespace {

// Reads the value of the option at argv[*at] into *value; false when there is
// none.
bool takeValue(int argc, char** argv, int* at, const char** value) {
    if (*at + 1 >= argc) return false;
    *at += 1;
    *value = argv[*at];
    return true;
}

}  // namespace

bool readPlanRequest(int argc, char** argv, PlanRequest* request) {
    request->processorCount = 0;
    request->svgPath = nullptr;
    request->csvPath = nullptr;
    request->runType = -1;
    request->quiet = false;
    request->jobs.clear();
    for (int at = 1; at < argc; ++at) {
        // A duration may begin with one dash ("-3"), never with two.
        if (std::strncmp(argv[at], "--", 2) != 0) {
            request->jobs.push_back(readInt32(argv[at]));
            continue;
        }
        const char* option = argv[at];
        if (std::strcmp(option, "--quiet") == 0) {
            request->quiet = true;
            continue;
        }
        const char* value = nullptr;
        if (!takeValue(argc, argv, &at, &value)) return false;
        if (std::strcmp(option, "--processors") == 0) {
            std::int32_t count = readInt32(value);
            if (count < 1 || count > kMaxProcessorSlots) return false;
            request->processorCount = count;
        } else if (std::strcmp(option, "--svg") == 0) {
            request->svgPath = value;
        } else if (std::strcmp(option, "--csv") == 0) {
            request->csvPath = value;
        } else if (std::strcmp(option, "--run") == 0) {
            std::int32_t type = readInt32(value);
            if (static_cast<std::uint32_t>(type) > LONGEST_JOB_FIRST) return false;
            request->runType = type;
        } else {
            return false;
        }
    }
    if (request->runType >= 0 && request->processorCount != 0) return false;
    return !request->jobs.empty();
}

void printPlanUsage(const char* programName) {
    std::fprintf(stderr,
                 "usage: %s  [--processors N]  [--svg FILE]  [--csv FILE]  [--run SCHEDULE_TYPE]  [--quiet]  "
                 "SECONDS...\n",
                 programName);
    printScheduleTypes();
    std::fprintf(stderr, "       N = 1 to %d plans for that many processors instead of this machine's\n",
                 kMaxProcessorSlots);
    std::fprintf(stderr, "       --svg FILE receives the chart of every policy as SVG\n");
    std::fprintf(stderr, "       --csv FILE receives every policy's plan as CSV, a row per job; - is standard output\n");
    std::fprintf(stderr, "       --run also runs the scheduler with SCHEDULE_TYPE and measures it\n");
    std::fprintf(stderr, "       --quiet leaves out the status line that --run shows on a terminal\n");
    std::fflush(stderr);
}

}  // namespace plan
