/*
 * Turns a probe record into one line of text and back; the reader takes one record from each file
 * of a folder.
 */
#include "support/probe_record.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

void writeProbeRecord(std::FILE* file, const ProbeRecord& record) {
    std::fprintf(file, "%s %llx %lld %lld\n", record.argument.c_str(), record.mask, record.start, record.end);
}

std::vector<ProbeRecord> readProbeRecords(const std::filesystem::path& folder) {
    std::vector<ProbeRecord> found;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        ProbeRecord record{};
        in >> record.argument >> std::hex >> record.mask >> std::dec >> record.start >> record.end;
        // The stream fails if one of the four fields is missing or malformed, so a partly written
        // file adds nothing.
        if (in) found.push_back(record);
    }
    std::sort(found.begin(), found.end(), [](const ProbeRecord& a, const ProbeRecord& b) { return a.start < b.start; });
    return found;
}
