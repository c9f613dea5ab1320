/*
 * Turns the events of a node's batch into lines marked with a token, and reads such lines back.
 * Raw output is cut into pieces that fit the record bound, escaped and written by formatRecord;
 * readRecord checks the token, splits the rest at blanks and undoes the escapes. The two must
 * agree on the field order, the kind names and the dash for an absent status. Jobs travel in lines
 * of their own: shareLine writes one, readShareJob takes one off the stream and readShareLine
 * parses it.
 */
#include "core/node_records.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/processor_topology.h"

const char kRecordTokenVariable[] = "SCHEDULER_CLUSTER_RECORDS";

namespace {

// Indexed by the record kind, so the order must follow that of the RecordKind values.
const char* const kKindNames[] = {"begin", "start", "end", "text", "tried", "out", "err"};

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// A record is one line: a reason's line ends become blanks.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// Takes the whole text as a decimal number or fails, leaving value untouched. errno is cleared
// first because strtoll sets it on overflow but does not reset it. The bounds must lie within int,
// as the result is cast to it.
bool readInt(const char* text, long long low, long long high, int* value) {
    char* end = nullptr;
    errno = 0;
    long long read = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || read < low || read > high) return false;
    *value = static_cast<int>(read);
    return true;
}

bool readSeconds(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    // The comparison also turns away a NaN, which strtod accepts.
    return end != text && *end == '\0' && *value >= 0;
}

// The blank-separated fields of `text`, at most `most`; the last one takes
// the rest of the text, blanks included.
std::vector<std::string> fieldsOf(const std::string& text, std::size_t most) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (at <= text.size() && fields.size() + 1 < most) {
        std::size_t blank = text.find(' ', at);
        if (blank == std::string::npos) break;
        fields.push_back(text.substr(at, blank - at));
        at = blank + 1;
    }
    // A blank at the very end leaves at equal to the size and gives an empty last field, so an end
    // record without a reason still has its nine fields.
    fields.push_back(at <= text.size() ? text.substr(at) : std::string());
    return fields;
}

// A job's processors: its set as `taskset -c` writes it, the lowest its
// processor.
bool readProcessors(const std::string& text, JoblogRow* row) {
    std::vector<int> processors;
    if (!readProcessorList(text, &processors)) return false;
    std::sort(processors.begin(), processors.end());
    // unique needs the sorted order: 3, 1, 3 becomes 1, 3, with 1 as the processor and the set
    // written anew from the two.
    processors.erase(std::unique(processors.begin(), processors.end()), processors.end());
    if (processors.back() > 65535) return false;
    row->processor = processors.front();
    row->processors = formatProcessorList(processors.data(), static_cast<int>(processors.size()));
    return true;
}

// A status field: "-" for none, or the number.
bool readStatus(const std::string& text, long long low, long long high, bool* present, int* value) {
    *present = text != "-";
    // A dash leaves value as it was.
    return !*present || readInt(text.c_str(), low, high, value);
}

// Bytes as a record's field: a line end, a carriage return and the
// backslash are written as \n, \r and \\, so that the field is one line.
std::string escaped(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        if (c == '\n') text += "\\n";
        else if (c == '\r') text += "\\r";
        else if (c == '\\') text += "\\\\";
        else text.push_back(c);
    }
    return text;
}

bool unescaped(const std::string& text, std::string* bytes) {
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes->push_back(text[i]);
            continue;
        }
        // A backslash with nothing after it, or before a byte that escaped does not pair it with,
        // makes the field malformed; bytes then holds what was read so far.
        if (++i == text.size()) return false;
        char c = text[i];
        if (c != 'n' && c != 'r' && c != '\\') return false;
        bytes->push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : '\\');
    }
    return true;
}

}  // namespace

namespace {

// The records of `kind` (with `job`, for output records) that carry `size`
// bytes, each within the bound.
std::vector<std::string> bytesRecords(const std::string& token, RecordKind kind, int job, const char* bytes,
                                      std::size_t size) {
    NodeRecord record;
    record.kind = kind;
    record.row.job = job;
    // Room for the kind, the job's number and both line ends, and two bytes
    // for each byte of text at worst.
    std::size_t room = kMostRecordBytes - token.size() - 20;
    // The 20 bytes kept back cover the longest frame, that of an output record: two line ends,
    // three blanks, a kind of three letters and a job number of up to ten digits make 18.
    std::vector<std::string> records;
    std::size_t at = 0;
    while (at < size) {
        std::size_t length = 0;
        std::size_t written = 0;
        while (at + length < size) {
            char c = bytes[at + length];
            std::size_t width = c == '\n' || c == '\r' || c == '\\' ? 2 : 1;
            // Both bytes of an escape are counted together, so a piece does not end inside one.
            // length counts raw bytes, written their escaped size: with a room of 5, the bytes a,
            // b, line end, c, d give 1+1+2+1, and d starts the next record.
            if (written + width > room) break;
            written += width;
            ++length;
        }
        record.text.assign(bytes + at, length);
        records.push_back(formatRecord(token, record));
        at += length;
    }
    return records;
}

}  // namespace

std::vector<std::string> textRecords(const std::string& token, const char* bytes, std::size_t size) {
    return bytesRecords(token, RECORD_TEXT, 0, bytes, size);
}

std::vector<std::string> outputRecords(const std::string& token, RecordKind kind, int job, const char* bytes,
                                       std::size_t size) {
    return bytesRecords(token, kind, job, bytes, size);
}

bool isRecordToken(const char* token) {
    // A null token counts as empty and fails the length check before strspn would read it.
    std::size_t length = token == nullptr ? 0 : std::strlen(token);
    return length >= 32 && length <= 64 && std::strspn(token, "0123456789abcdef") == length;
}

std::string formatRecord(const std::string& token, const NodeRecord& record) {
    const JoblogRow& row = record.row;
    // The leading line end closes whatever unfinished line stands before it in the stream, so that
    // the token begins a line.
    std::string text = "\n" + token + " " + kKindNames[record.kind];
    if (record.kind == RECORD_BEGIN) text += " " + std::to_string(record.slots);
    if (record.kind == RECORD_TEXT) text += " " + escaped(record.text);
    if (record.kind == RECORD_OUTPUT || record.kind == RECORD_ERRORS) {
        text += " " + std::to_string(row.job) + " " + escaped(record.text);
    }
    bool ended = record.kind == RECORD_END || record.kind == RECORD_TRIED;
    if (record.kind == RECORD_START || ended) {
        // A job's set stands where its processor does: one processor is
        // written alike either way.
        std::string where = row.processors.empty() ? std::to_string(row.processor) : row.processors;
        text += " " + std::to_string(row.job) + " " + where + " " + seconds(row.start);
    }
    if (ended) {
        // The dash keeps an absent status from shifting the fields after it. Job 7 on processors
        // 0-1, ended with status 0 after 2.5 seconds on its first try, reads 7 0-1 0.000 2.500 0 -
        // 1 and then the reason, which goes last because it may hold blanks.
        text += " " + seconds(row.end) + " " + (row.exited ? std::to_string(row.exitStatus) : std::string("-")) + " " +
                (row.signalled ? std::to_string(row.signal) : std::string("-")) + " " + std::to_string(row.attempt) +
                " " + oneLine(row.reason);
    }
    return text + "\n";
}

bool readRecord(const std::string& line, const std::string& token, NodeRecord* record) {
    // The blank is checked too, so that a longer word beginning with the token does not match. The
    // line comes without its line ends.
    if (line.size() <= token.size() || line.compare(0, token.size(), token) != 0 || line[token.size()] != ' ') {
        return false;
    }
    // Nine is the length of an end record: kind, job, set, start, end, exit status, signal, try
    // and reason. The ninth field takes the rest, so a reason keeps its blanks.
    std::vector<std::string> fields = fieldsOf(line.substr(token.size() + 1), 9);
    *record = NodeRecord();
    JoblogRow& row = record->row;
    if (fields[0] == kKindNames[RECORD_BEGIN]) {
        return fields.size() == 2 && readInt(fields[1].c_str(), 1, 2147483647, &record->slots);
    }
    if (fields[0] == kKindNames[RECORD_TEXT]) {
        // The text is taken from the line itself, since the split above has cut it at its blanks.
        std::size_t blank = line.find(' ', token.size() + 1);
        record->kind = RECORD_TEXT;
        return blank != std::string::npos && unescaped(line.substr(blank + 1), &record->text);
    }
    bool output = fields[0] == kKindNames[RECORD_OUTPUT];
    if (output || fields[0] == kKindNames[RECORD_ERRORS]) {
        std::size_t blank = line.find(' ', token.size() + 1);
        // Without a first blank the second search is skipped: blank + 1 would wrap round to 0 and
        // search from the start of the line.
        std::size_t second = blank == std::string::npos ? blank : line.find(' ', blank + 1);
        record->kind = output ? RECORD_OUTPUT : RECORD_ERRORS;
        return second != std::string::npos &&
               readInt(line.substr(blank + 1, second - blank - 1).c_str(), 1, 2147483647, &row.job) &&
               unescaped(line.substr(second + 1), &record->text);
    }
    bool start = fields[0] == kKindNames[RECORD_START];
    bool tried = fields[0] == kKindNames[RECORD_TRIED];
    bool end = fields[0] == kKindNames[RECORD_END] || tried;
    // An unknown kind is neither a start nor an end and fails here as well. Past this check the
    // fields up to index 3, or up to 8 for an end, exist.
    if ((!start || fields.size() != 4) && (!end || fields.size() != 9)) return false;
    record->kind = start ? RECORD_START : tried ? RECORD_TRIED : RECORD_END;
    if (!readInt(fields[1].c_str(), 1, 2147483647, &row.job) || !readProcessors(fields[2], &row) ||
        !readSeconds(fields[3].c_str(), &row.start)) {
        return false;
    }
    if (start) return true;
    row.reason = fields[8];
    return readSeconds(fields[4].c_str(), &row.end) &&
           readStatus(fields[5], -2147483647, 2147483647, &row.exited, &row.exitStatus) &&
           readStatus(fields[6], 1, 255, &row.signalled, &row.signal) &&
           readInt(fields[7].c_str(), 1, 1001, &row.attempt);
}

std::string shareLine(const BatchJob& job) {
    // A count of 0 is left out, not written as x0. Job 7 with 2 processors and the command make
    // gives 7, a blank, the estimate directly followed by x2, a blank and make.
    std::string cpus = job.cpus > 0 ? "x" + std::to_string(job.cpus) : std::string();
    return std::to_string(job.number) + " " + estimateText(job.estimate) + cpus + " " + job.command + "\n";
}

bool readShareJob(std::FILE* input, bool splitWords, int* lineNumber, BatchJob* job, bool* ended, std::string* error) {
    std::string line;
    // An int, so that EOF stays apart from a byte of value 255.
    int c = 0;
    while ((c = std::fgetc(input)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    *ended = c == EOF && line.empty() && !std::ferror(input);
    if (std::ferror(input)) {
        *error = "-: the share could not be read";
        return false;
    }
    // A last line without its line end is still read as a job. An empty line does not end the
    // share: it goes on to readShareLine and fails there for want of a number.
    if (*ended) return true;
    // The caller's counter runs on from call to call, and is raised before the parsing so that an
    // error names the line just read.
    ++*lineNumber;
    return readShareLine(line, splitWords, *lineNumber, job, error);
}

bool readShareLine(const std::string& line, bool splitWords, int lineNumber, BatchJob* job, std::string* error) {
    std::size_t blank = line.find(' ');
    *job = BatchJob();
    bool skip = false;
    // Stands as the message when the line fails before readJobLine is reached.
    std::string what = "no job number in front";
    bool read = blank != std::string::npos && readInt(line.substr(0, blank).c_str(), 1, 2147483647, &job->number) &&
                readJobLine(line.substr(blank + 1), splitWords, job, &skip, &what);
    // A line that readJobLine marks to be skipped is an error here, since a numbered line has to
    // carry a job.
    if (read && !skip) {
        job->line = lineNumber;
        return true;
    }
    *error = "-:" + std::to_string(lineNumber) + ": " + (read ? std::string("an empty job") : what);
    return false;
}
