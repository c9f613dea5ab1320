#include "core/joblog_history.h"

#include <cmath>
#include <cstdlib>
#include <unordered_map>

const char kJoblogHeader[] = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason";
const char kClusterJoblogHeader[] = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,node";

namespace {

// The fields of the header, in its order.
enum Field { JOB, ESTIMATE, PROCESSOR, START, END, EXIT_STATUS, SIGNAL, COMMAND, REASON, FIELD_COUNT, NODE = FIELD_COUNT };

struct CsvCursor {
    const std::string* text = nullptr;
    std::size_t at = 0;
    int line = 1;  // the line `at` is on
};

// One record from the cursor, past its line end. Returns "" or what is
// wrong with it.
std::string readRecord(CsvCursor* cursor, std::vector<std::string>* fields) {
    const std::string& text = *cursor->text;
    fields->assign(1, "");
    bool quoted = false;
    bool closed = false;  // the field was quoted and its closing quote seen
    for (;;) {
        if (cursor->at == text.size()) {
            return quoted ? "a quoted field is not closed" : "the last line has no line end";
        }
        char c = text[cursor->at++];
        if (quoted) {
            if (c == '"' && cursor->at < text.size() && text[cursor->at] == '"') {
                fields->back().push_back('"');
                ++cursor->at;
            } else if (c == '"') {
                quoted = false;
                closed = true;
            } else {
                if (c == '\n') ++cursor->line;
                fields->back().push_back(c);
            }
            continue;
        }
        if (c == '\r' && cursor->at < text.size() && text[cursor->at] == '\n') c = text[cursor->at++];
        if (c == '\n') {
            ++cursor->line;
            return "";
        }
        if (c == ',') {
            fields->push_back("");
            closed = false;
        } else if (closed) {
            return "a character after a quoted field's closing quote";
        } else if (c == '"') {
            if (!fields->back().empty()) return "a quote inside an unquoted field";
            quoted = true;
        } else if (c == '\r') {
            return "a carriage return without a line feed";
        } else {
            fields->back().push_back(c);
        }
    }
}

bool readWhole(const std::string& field, long long low, long long high, long long* value) {
    if (field.empty() || field.size() > 18) return false;
    std::size_t i = field[0] == '-' ? 1 : 0;
    if (i == field.size()) return false;
    for (std::size_t k = i; k < field.size(); ++k) {
        if (field[k] < '0' || field[k] > '9') return false;
    }
    *value = std::strtoll(field.c_str(), nullptr, 10);
    return *value >= low && *value <= high;
}

// Seconds as the joblog writes them: digits, and a point and digits or not;
// "" or what is wrong. No time of a run passes the estimates' ceiling, so
// that a runtime taken from two of them is an estimate in range.
std::string readSeconds(const char* name, const std::string& field, double* value) {
    std::size_t point = field.find('.');
    bool digits = !field.empty() && field.size() <= 24 && point != 0 && point + 1 != field.size();
    for (std::size_t k = 0; k < field.size() && digits; ++k) {
        digits = k == point || (field[k] >= '0' && field[k] <= '9');
    }
    if (!digits) return std::string(name) + " \"" + field + "\" is not in seconds";
    *value = std::strtod(field.c_str(), nullptr);
    if (*value > static_cast<double>(kEstimateCeiling) / 1000) {
        return std::string(name) + " \"" + field + "\" is beyond the ceiling of " + estimateText(kEstimateCeiling) +
               " s (a year)";
    }
    return "";
}

// A row's fields as an entry; "" or what is wrong with them.
// `count` is the header's: FIELD_COUNT, or one more with the node.
std::string readEntry(const std::vector<std::string>& fields, std::size_t count, JoblogEntry* entry) {
    if (fields.size() != count) return std::to_string(fields.size()) + " fields, not " + std::to_string(count);
    if (count > FIELD_COUNT) entry->node = fields[NODE];
    long long number = 0;
    if (!readWhole(fields[JOB], 1, 2147483647, &number)) return "the job \"" + fields[JOB] + "\" is not a job number";
    entry->job = static_cast<int>(number);
    if (!readWhole(fields[PROCESSOR], 0, 2147483647, &number)) {
        return "the processor \"" + fields[PROCESSOR] + "\" is not a processor's number";
    }
    entry->processor = static_cast<int>(number);
    std::string wrong = readSeconds("start_s", fields[START], &entry->start);
    if (wrong.empty()) wrong = readSeconds("end_s", fields[END], &entry->end);
    if (!wrong.empty()) return wrong;
    if (entry->end < entry->start) return "the job ends before it starts";
    long long status = 0;
    if (!fields[EXIT_STATUS].empty() && !readWhole(fields[EXIT_STATUS], -2147483647, 4294967295LL, &status)) {
        return "exit_status \"" + fields[EXIT_STATUS] + "\" is not a number";
    }
    long long signal = 0;
    if (!fields[SIGNAL].empty() && !readWhole(fields[SIGNAL], 1, 255, &signal)) {
        return "signal \"" + fields[SIGNAL] + "\" is not a signal's number";
    }
    if (!fields[EXIT_STATUS].empty() && !fields[SIGNAL].empty()) return "both an exit status and a signal";
    entry->command = fields[COMMAND];
    entry->ran = !fields[EXIT_STATUS].empty() || !fields[SIGNAL].empty();
    entry->succeeded = !fields[EXIT_STATUS].empty() && status == 0;
    return "";
}

}  // namespace

bool readJoblogText(const std::string& text, const char* name, std::vector<JoblogEntry>* entries,
                    std::string* error) {
    if (text.empty()) return true;
    CsvCursor cursor;
    cursor.text = &text;
    std::vector<std::string> fields;
    std::string wrong = readRecord(&cursor, &fields);
    std::string header;
    for (std::size_t i = 0; i < fields.size(); ++i) header += (i == 0 ? "" : ",") + fields[i];
    if (wrong.empty() && header != kJoblogHeader && header != kClusterJoblogHeader) {
        wrong = "the header is not a joblog's";
    }
    std::size_t count = fields.size();
    int line = 1;
    while (wrong.empty() && cursor.at < text.size()) {
        line = cursor.line;
        wrong = readRecord(&cursor, &fields);
        JoblogEntry entry;
        entry.line = line;
        if (wrong.empty()) wrong = readEntry(fields, count, &entry);
        if (wrong.empty()) entries->push_back(std::move(entry));
    }
    if (wrong.empty()) return true;
    *error = std::string(name) + ":" + std::to_string(line) + ": " + wrong;
    return false;
}

bool readJoblogFile(std::FILE* input, const char* name, std::vector<JoblogEntry>* entries, std::string* error) {
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, input)) > 0) text.append(buffer, got);
    if (std::ferror(input)) {
        *error = std::string(name) + ": could not be read";
        return false;
    }
    return readJoblogText(text, name, entries, error);
}

int applyHistory(const std::vector<JoblogEntry>& entries, bool preferHistory, std::vector<BatchJob>* jobs) {
    // The last row that ran wins: rows are appended in the order jobs end,
    // run after run, so the file's order is the order of time.
    std::unordered_map<std::string, double> runtimes;
    for (const JoblogEntry& entry : entries) {
        if (entry.ran) runtimes[entry.command] = entry.end - entry.start;
    }
    int given = 0;
    for (BatchJob& job : *jobs) {
        if (job.estimate != kUnknownEstimate && !preferHistory) continue;
        auto found = runtimes.find(job.command);
        if (found == runtimes.end()) continue;
        job.estimate = static_cast<std::int64_t>(std::llround(found->second * 1000));
        ++given;
    }
    return given;
}

bool leaveOutSucceeded(const std::vector<JoblogEntry>& entries, const std::string& joblogName,
                       const std::string& listName, std::vector<BatchJob>* jobs, int* skipped, std::string* error) {
    *skipped = 0;
    std::vector<bool> ended(jobs->size(), false);
    for (const JoblogEntry& entry : entries) {
        std::string where = joblogName + ":" + std::to_string(entry.line) + ": job " + std::to_string(entry.job);
        if (entry.job > static_cast<int>(jobs->size())) {
            *error = where + " is not in " + listName + ", which has " + std::to_string(jobs->size()) +
                     " jobs: the job file has changed since the joblog";
            return false;
        }
        const BatchJob& job = (*jobs)[static_cast<std::size_t>(entry.job - 1)];
        if (entry.command != job.command) {
            *error = where + " has another command than line " + std::to_string(job.line) + " of " + listName +
                     ": the job file has changed since the joblog";
            return false;
        }
        if (entry.succeeded) ended[static_cast<std::size_t>(entry.job - 1)] = true;
    }
    std::vector<BatchJob> left;
    for (std::size_t i = 0; i < jobs->size(); ++i) {
        if (ended[i]) ++*skipped;
        else left.push_back(std::move((*jobs)[i]));
    }
    jobs->swap(left);
    return true;
}
