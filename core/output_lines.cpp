/*
 * Defines the shared texts once; a job list is known by its heading alone, whatever durations
 * follow.
 */
#include "core/output_lines.h"

#include <cstring>

const char kBannerFormat[] = "processAffinityMask=%#6.4x, processorCount=%d, processId=%d\n";
const char kJobListHeading[] = "Scheduling job duartion times: ";
const char kNodeSeparator[] = ": ";

bool isJobListLine(const char* line) { return std::strncmp(line, kJobListHeading, sizeof kJobListHeading - 1) == 0; }
