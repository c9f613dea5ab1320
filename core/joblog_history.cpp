#include "core/joblog_history.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/csv_records.h"

const char kJoblogHeader[] = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason";
const char kBatchJoblogHeader[] =
    "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,start_epoch_s,try,processors";
const char kWallClockJoblogHeader[] =
    "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,start_epoch_s,try";
const char kClusterJoblogHeader[] =
    "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,node,processors,start_epoch_s,try";
const char kClusterSetJoblogHeader[] =
    "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,node,processors";
const char kClusterNodeJoblogHeader[] = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,node";

bool isClusterJoblogHeader(const std::string& header) {
    return header == kClusterJoblogHeader || header == kClusterSetJoblogHeader || header == kClusterNodeJoblogHeader;
}

namespace {

// The fields of the header, in its order.
enum Field { JOB, ESTIMATE, PROCESSOR, START, END, EXIT_STATUS, SIGNAL, COMMAND, REASON, FIELD_COUNT, NODE = FIELD_COUNT };

// Seconds as the joblog writes them: digits, and a point and digits or not;
// "" or what is wrong. No time of a run passes the estimates' ceiling, so
// that a runtime taken from two of them is an estimate in range.
std::string readSeconds(const char* name, const std::string& field, double* value) {
    if (!readSecondsField(field, value)) return std::string(name) + " \"" + field + "\" is not in seconds";
    if (*value > static_cast<double>(kEstimateCeiling) / 1000) {
        return std::string(name) + " \"" + field + "\" is beyond the ceiling of " + estimateText(kEstimateCeiling) +
               " s (a year)";
    }
    return "";
}

// A row's fields as an entry; "" or what is wrong with them.
// `count` is the header's; `hasNode`, whether its field after the reason is
// the node's.
std::string readEntry(const std::vector<std::string>& fields, std::size_t count, bool hasNode, JoblogEntry* entry) {
    if (fields.size() != count) return std::to_string(fields.size()) + " fields, not " + std::to_string(count);
    if (hasNode) entry->node = fields[NODE];
    long long number = 0;
    if (!readWholeField(fields[JOB], 1, 2147483647, &number)) return "the job \"" + fields[JOB] + "\" is not a job number";
    entry->job = static_cast<int>(number);
    if (!readWholeField(fields[PROCESSOR], 0, 2147483647, &number)) {
        return "the processor \"" + fields[PROCESSOR] + "\" is not a processor's number";
    }
    entry->processor = static_cast<int>(number);
    std::string wrong = readSeconds("start_s", fields[START], &entry->start);
    if (wrong.empty()) wrong = readSeconds("end_s", fields[END], &entry->end);
    if (!wrong.empty()) return wrong;
    if (entry->end < entry->start) return "the job ends before it starts";
    long long status = 0;
    if (!fields[EXIT_STATUS].empty() && !readWholeField(fields[EXIT_STATUS], -2147483647, 4294967295LL, &status)) {
        return "exit_status \"" + fields[EXIT_STATUS] + "\" is not a number";
    }
    long long signal = 0;
    if (!fields[SIGNAL].empty() && !readWholeField(fields[SIGNAL], 1, 255, &signal)) {
        return "signal \"" + fields[SIGNAL] + "\" is not a signal's number";
    }
    if (!fields[EXIT_STATUS].empty() && !fields[SIGNAL].empty()) return "both an exit status and a signal";
    entry->command = fields[COMMAND];
    entry->ran = !fields[EXIT_STATUS].empty() || !fields[SIGNAL].empty();
    // A reason says why a job failed where its status does not: a job the
    // timeout ended failed, whatever its status.
    entry->succeeded = !fields[EXIT_STATUS].empty() && status == 0 && fields[REASON].empty();
    return "";
}

}  // namespace

namespace {

// Whether `text` is a header cut short: a start of one of the two.
bool isTornHeader(const std::string& text) {
    for (const char* header : {kJoblogHeader, kWallClockJoblogHeader, kBatchJoblogHeader, kClusterJoblogHeader,
                               kClusterSetJoblogHeader, kClusterNodeJoblogHeader}) {
        if (std::string(header).compare(0, text.size(), text) == 0) return true;
    }
    return false;
}

// One record into `fields`, sized to it; "" or what is wrong with it. A
// record that ran into the end of the text (`cut`) has lost its line end,
// and maybe more: it was being written when the writer stopped.
std::string readRecord(CsvCursor* cursor, std::vector<std::string>* fields, bool* cut) {
    std::size_t count = 0;
    std::string wrong;
    CsvRecordEnd end = readCsvRecord(cursor, fields, &count, &wrong);
    fields->resize(count);
    *cut = end == CSV_RECORD_CUT;
    return end == CSV_RECORD_READ ? std::string() : wrong;
}

}  // namespace

bool readJoblogText(const std::string& text, const char* name, std::vector<JoblogEntry>* entries,
                    std::string* error, JoblogShape* shape) {
    JoblogShape ignored;
    if (shape == nullptr) shape = &ignored;
    *shape = JoblogShape();
    if (text.empty()) return true;
    CsvCursor cursor;
    cursor.text = &text;
    std::vector<std::string> fields;
    bool cut = false;
    std::string wrong = readRecord(&cursor, &fields, &cut);
    int line = 1;
    if (cut && text.find('\n') == std::string::npos && isTornHeader(text)) {
        shape->tornLine = 1;
        return true;
    }
    std::string header;
    for (std::size_t i = 0; i < fields.size(); ++i) header += (i == 0 ? "" : ",") + fields[i];
    // The batch's columns after the reason came later, and the cluster's
    // after its node: a joblog written before them still reads.
    bool hasNode = isClusterJoblogHeader(header);
    if (wrong.empty() && header != kJoblogHeader && header != kWallClockJoblogHeader && header != kBatchJoblogHeader &&
        !hasNode) {
        wrong = "the header is not a joblog's";
    }
    if (wrong.empty()) shape->header = header;
    std::size_t count = fields.size();
    std::size_t whole = cursor.at;
    while (wrong.empty() && cursor.at < text.size()) {
        line = cursor.line;
        wrong = readRecord(&cursor, &fields, &cut);
        if (cut) {
            shape->tornLine = line;
            wrong.clear();
            break;
        }
        JoblogEntry entry;
        entry.line = line;
        if (wrong.empty()) wrong = readEntry(fields, count, hasNode, &entry);
        if (wrong.empty()) entries->push_back(std::move(entry));
        whole = cursor.at;
    }
    shape->wholeBytes = whole;
    if (wrong.empty()) return true;
    *error = std::string(name) + ":" + std::to_string(line) + ": " + wrong;
    return false;
}

bool readJoblogFile(std::FILE* input, const char* name, std::vector<JoblogEntry>* entries, std::string* error,
                    JoblogShape* shape) {
    std::string text;
    std::vector<char> buffer(65536);
    std::size_t got = 0;
    // A NUL byte is an error wherever it is, so the reading stops at the
    // first one; the text's line of it is found below.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), input)) > 0) {
        if (text.size() + got > kMaxJoblogBytes) {
            *error = std::string(name) + ": larger than " + std::to_string(kMaxJoblogBytes / (1024 * 1024)) +
                     " MiB, more than a joblog may hold";
            return false;
        }
        text.append(buffer.data(), got);
        if (std::memchr(buffer.data(), '\0', got) != nullptr) break;
    }
    if (std::ferror(input)) {
        *error = std::string(name) + ": could not be read";
        return false;
    }
    return readJoblogText(text, name, entries, error, shape);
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
                       const std::string& listName, std::vector<BatchJob>* jobs, int* skipped, std::string* error,
                       std::vector<ChangedCommand>* changed) {
    *skipped = 0;
    std::vector<bool> ended(jobs->size(), false);
    std::vector<bool> noted(jobs->size(), false);
    // A job with a row of its command as now written has taken on the
    // change already: its failed rows of an older command are history.
    std::vector<bool> current(jobs->size(), false);
    for (const JoblogEntry& entry : entries) {
        std::size_t at = static_cast<std::size_t>(entry.job - 1);
        if (entry.job <= static_cast<int>(jobs->size()) && entry.command == (*jobs)[at].command) current[at] = true;
    }
    for (const JoblogEntry& entry : entries) {
        std::string where = joblogName + ":" + std::to_string(entry.line) + ": job " + std::to_string(entry.job);
        if (entry.job > static_cast<int>(jobs->size())) {
            *error = where + " is not in " + listName + ", which has " + std::to_string(jobs->size()) +
                     " jobs: the job file has changed since the joblog";
            return false;
        }
        const BatchJob& job = (*jobs)[static_cast<std::size_t>(entry.job - 1)];
        if (entry.command != job.command && !entry.succeeded && current[static_cast<std::size_t>(entry.job - 1)]) {
            continue;
        }
        // A failed row says nothing the new command must match: the job
        // runs again as now written.
        if (entry.command != job.command && changed != nullptr && !entry.succeeded) {
            if (!noted[static_cast<std::size_t>(entry.job - 1)]) changed->push_back(ChangedCommand{entry.job, entry.line});
            noted[static_cast<std::size_t>(entry.job - 1)] = true;
            continue;
        }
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
