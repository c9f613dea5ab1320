/*
 * Builds joblog rows as CSV text without a line end; batchJoblogLine appends its two fields to
 * what joblogLine returns. Just the free texts, the command and the reason, go through the
 * quoting.
 */
#include "core/joblog_row.h"

#include <cstdio>

#include "core/job_file.h"

void appendCsvField(std::string* line, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        line->append(field);
        return;
    }
    line->push_back('"');
    for (char c : field) {
        // The field say "hi" comes out as "say ""hi""".
        if (c == '"') line->push_back('"');
        line->push_back(c);
    }
    line->push_back('"');
}

namespace {

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

std::string joblogLine(const JoblogRow& row) {
    std::string line = std::to_string(row.job) + ",";
    line += estimateText(row.estimate) + ",";
    line += std::to_string(row.processor) + "," + seconds(row.start) + "," + seconds(row.end) + ",";
    // An absent status leaves its field empty, which keeps the columns in place and tells none
    // from 0.
    line += (row.exited ? std::to_string(row.exitStatus) : std::string()) + ",";
    line += (row.signalled ? std::to_string(row.signal) : std::string()) + ",";
    appendCsvField(&line, row.command);
    line += ",";
    appendCsvField(&line, row.reason);
    return line;
}

std::string batchJoblogLine(const JoblogRow& row) {
    return joblogLine(row) + "," + seconds(row.startEpoch) + "," + std::to_string(row.attempt);
}
