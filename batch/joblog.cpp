#include "batch/joblog.h"

#include "dispatch/error_reporter.h"
#include "platform/batch_system.h"

namespace batch {

namespace {

// A field is quoted when it holds a comma, a quote or a line end, and each
// quote in it doubled.
void appendField(std::string* line, const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        line->append(field);
        return;
    }
    line->push_back('"');
    for (char c : field) {
        if (c == '"') line->push_back('"');
        line->push_back(c);
    }
    line->push_back('"');
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

std::string joblogLine(const JoblogRow& row) {
    std::string line = std::to_string(row.job) + ",";
    line += (row.estimate < 0 ? std::string("-") : std::to_string(row.estimate)) + ",";
    line += std::to_string(row.processor) + "," + seconds(row.start) + "," + seconds(row.end) + ",";
    line += (row.exited ? std::to_string(row.exitStatus) : std::string()) + ",";
    line += (row.signalled ? std::to_string(row.signal) : std::string()) + ",";
    appendField(&line, row.command);
    line += ",";
    appendField(&line, row.reason);
    return line;
}

bool openJoblog(Joblog* joblog, const char* path, bool append) {
    joblog->file = append ? openTextForAppending(path) : openTextForWriting(path);
    if (joblog->file == nullptr) {
        printError("fopen");
        std::fprintf(stderr, "for the joblog %s\n", path);
        return false;
    }
    // In append mode every write goes to the end, wherever the position is.
    std::fseek(joblog->file, 0, SEEK_END);
    if (std::ftell(joblog->file) == 0) std::fprintf(joblog->file, "%s\n", kJoblogHeader);
    std::fflush(joblog->file);
    return true;
}

void writeJoblogRow(Joblog* joblog, const JoblogRow& row) {
    if (joblog->file == nullptr || joblog->failed) return;
    std::string line = joblogLine(row);
    line.push_back('\n');
    bool written = std::fwrite(line.data(), 1, line.size(), joblog->file) == line.size();
    if (written && std::fflush(joblog->file) == 0) return;
    SetLastError(lastStreamError());
    printError("WriteFile");
    std::fprintf(stderr, "on the joblog\n");
    joblog->failed = true;
}

bool closeJoblog(Joblog* joblog) {
    if (joblog->file == nullptr) return true;
    bool closed = std::fclose(joblog->file) == 0;
    joblog->file = nullptr;
    if (!closed && !joblog->failed) {
        SetLastError(lastStreamError());
        printError("CloseHandle");
        std::fprintf(stderr, "on the joblog\n");
    }
    return closed && !joblog->failed;
}

}  // namespace batch
