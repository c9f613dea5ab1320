// The places of the processors a batch runs on, as the tools that run or
// plan a batch read them: from a folder laid out as /sys/devices/system/cpu
// that SCHEDULER_TOPOLOGY names, else from the system.
#ifndef DISPATCH_PROCESSOR_PLACES_H
#define DISPATCH_PROCESSOR_PLACES_H

#include <string>
#include <vector>

#include "core/processor_topology.h"

// The variable naming a folder laid out as /sys/devices/system/cpu that the
// topology is read from instead of the system's.
constexpr const char* kTopologyVariable = "SCHEDULER_TOPOLOGY";

// The places of `processors`; by number, with `why` saying what could not
// be read, where the topology cannot be.
std::vector<ProcessorPlace> readProcessorTopology(const std::vector<int>& processors, std::string* why);

#endif
