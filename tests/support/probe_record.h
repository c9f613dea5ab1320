// What the probe job program (probe_job.cpp) records of each run of it, and
// reading those records back.
#ifndef TESTS_SUPPORT_PROBE_RECORD_H
#define TESTS_SUPPORT_PROBE_RECORD_H

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// One record, one line: "<argument> <affinity mask in hex> <start ns> <end ns>".
struct ProbeRecord {
    std::string argument;    // the duration it was given, as given
    unsigned long long mask; // its own affinity mask
    long long start;         // CLOCK_MONOTONIC at its start and end
    long long end;
};

// Writes `record` as its line, ending in a line feed, to `file`.
void writeProbeRecord(std::FILE* file, const ProbeRecord& record);

// Every record in `folder`, earliest start first; a file that holds no whole
// record is passed over.
std::vector<ProbeRecord> readProbeRecords(const std::filesystem::path& folder);

#endif
