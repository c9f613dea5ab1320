/*
 * Keeps the joblog as a stdio stream that is flushed after the header and after each row. The
 * failed flag carries a write error from writeJoblogRow to closeJoblog, whose result therefore
 * covers the rows as well as the close.
 */
#include "batch/joblog.h"

#include "dispatch/error_reporter.h"
#include "platform/batch_system.h"

namespace batch {

bool openJoblog(Joblog* joblog, const char* path, bool append) {
    joblog->file = append ? openTextForAppending(path) : openTextForWriting(path);
    if (joblog->file == nullptr) {
        printError("fopen");
        std::fprintf(stderr, "for the joblog %s\n", path);
        return false;
    }
    // In append mode every write goes to the end, wherever the position is.
    std::fseek(joblog->file, 0, SEEK_END);
    // The position is now the file's size, so 0 means a new or empty file, and rows already there
    // get no second header.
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
    // An error reported at a row is not printed again but still makes the result false.
    return closed && !joblog->failed;
}

}  // namespace batch
