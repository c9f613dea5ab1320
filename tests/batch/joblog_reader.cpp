/*
 * Parses a comma-separated job log strictly and gives each row as a map from header name to field.
 * readJoblogText reads the header with readRecord, then calls it until the text is used up, each
 * call resuming where the last one stopped. The first error ends the read and leaves the earlier
 * rows in the vector.
 */
#include "batch/joblog_reader.h"

namespace {

// One record from `at`, moving `at` past its line end. Returns "" or what is wrong.
std::string readRecord(const std::string& text, const std::string& lineEnd, std::size_t* at,
                       std::vector<std::string>* fields) {
    fields->assign(1, "");
    bool quoted = false;
    std::size_t i = *at;
    for (;;) {
        if (i >= text.size()) return "the last line has no line end";
        char c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote, so it must be tested before the
            // closing quote: "a""b" reads as a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                fields->back().push_back('"');
                i += 2;
            } else if (c == '"') {
                quoted = false;
                ++i;
            } else {
                fields->back().push_back(c);
                ++i;
            }
            continue;
        }
        // Tested before the stray line-end check, because a line end of \r\n itself starts with
        // \r.
        if (text.compare(i, lineEnd.size(), lineEnd) == 0) {
            *at = i + lineEnd.size();
            return "";
        }
        if (c == '\r' || c == '\n') return "a line end other than the system's";
        if (c == '"') {
            if (!fields->back().empty()) return "a quote inside an unquoted field";
            quoted = true;
        } else if (c == ',') {
            fields->push_back("");
        } else {
            fields->back().push_back(c);
        }
        ++i;
    }
}

}  // namespace

std::string readJoblogText(const std::string& text, const std::string& lineEnd, std::vector<JoblogRecord>* rows) {
    std::size_t at = 0;
    std::vector<std::string> header;
    std::string wrong = readRecord(text, lineEnd, &at, &header);
    if (!wrong.empty()) return "header: " + wrong;
    while (at < text.size()) {
        std::vector<std::string> fields;
        wrong = readRecord(text, lineEnd, &at, &fields);
        // The number is that of the row being read: with two rows in the vector, a failure is
        // reported as row 3.
        if (!wrong.empty()) return "row " + std::to_string(rows->size() + 1) + ": " + wrong;
        if (fields.size() != header.size()) return "row " + std::to_string(rows->size() + 1) + ": field count";
        JoblogRecord row;
        for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = fields[i];
        rows->push_back(row);
    }
    return "";
}

std::map<int, JoblogRecord> rowsByJob(const std::vector<JoblogRecord>& rows) {
    std::map<int, JoblogRecord> byJob;
    // A job listed twice keeps its last row.
    for (const JoblogRecord& row : rows) byJob[std::stoi(row.at("job"))] = row;
    return byJob;
}
