#include "batch/joblog.h"

#include "platform/batch_system.h"
#include "platform/journal_file.h"
#include "report/failure.h"
#include "tools/tool_lines.h"

namespace batch {

namespace {

// Says that `doing` ("writing") the joblog failed with `code`.
void reportJoblogFailure(const char* doing, const std::string& path, int code) {
    report::reportFailure(report::failureOf(std::string(doing) + " the joblog " + path, code));
}

// Writes `text` whole, as one write of an unbuffered stream; on a failure
// (a full disk) what was written of it is cut off again. 0, or the code of
// the failed write, saved before the cut can overwrite it.
int appendWhole(Joblog* joblog, const std::string& text) {
    bool written = std::fwrite(text.data(), 1, text.size(), joblog->file) == text.size();
    if (written) written = std::fflush(joblog->file) == 0;
    if (written) {
        joblog->length += text.size();
        return 0;
    }
    DWORD error = lastStreamError();
    std::clearerr(joblog->file);
    if (joblog->disk) cutFileAt(joblog->file, joblog->length);
    return static_cast<int>(error != 0 ? error : kUnsaidIoError);
}

// Reads the rows of the held file from its start.
JoblogHold readHeld(Joblog* joblog) {
    std::rewind(joblog->file);
    std::string error;
    if (!readJoblogFile(joblog->file, joblog->path.c_str(), &joblog->entries, &error, &joblog->shape)) {
        tools::printNamedLines("scheduler-batch", error);
        return JOBLOG_REFUSED;
    }
    const JoblogShape& shape = joblog->shape;
    // Rows of scheduler-batch's fields after another header would not read
    // back. A joblog from before the wall-clock and try fields, or from
    // before the processor set, keeps its own.
    if (!shape.header.empty() && shape.header != kBatchJoblogHeader && shape.header != kWallClockJoblogHeader &&
        shape.header != kJoblogHeader) {
        std::fprintf(stderr, "scheduler-batch: %s:1: the header has the fields %s, not scheduler-batch's %s\n",
                     joblog->path.c_str(), shape.header.c_str(), kBatchJoblogHeader);
        return JOBLOG_REFUSED;
    }
    joblog->wallClock = shape.header != kJoblogHeader;
    joblog->withProcessors = shape.header.empty() || shape.header == kBatchJoblogHeader;
    return JOBLOG_HELD;
}

}  // namespace

JoblogHold holdJoblog(Joblog* joblog, const std::string& path, bool append) {
    joblog->path = path;
    joblog->append = append;
    joblog->file = openJournal(path.c_str());
    if (joblog->file == nullptr) {
        reportJoblogFailure("opening", path, static_cast<int>(GetLastError()));
        return JOBLOG_FAILED;
    }
    // Unbuffered, so that each row reaches the file in the one write its
    // fwrite makes.
    std::setvbuf(joblog->file, nullptr, _IONBF, 0);
    // A device or a pipe (--joblog /dev/null) has no rows to keep: many runs
    // may write it.
    joblog->disk = isDiskFile(joblog->file);
    if (joblog->disk && !lockWholeFile(joblog->file, true)) {
        DWORD error = GetLastError();
        std::fclose(joblog->file);
        joblog->file = nullptr;
        if (isLockedElsewhere(error)) {
            std::fprintf(stderr, "scheduler-batch: the joblog %s is in use by another run\n", path.c_str());
            return JOBLOG_REFUSED;
        }
        reportJoblogFailure("locking", path, static_cast<int>(error));
        return JOBLOG_FAILED;
    }
    JoblogHold held = append ? readHeld(joblog) : JOBLOG_HELD;
    if (held != JOBLOG_HELD) {
        std::fclose(joblog->file);
        joblog->file = nullptr;
    }
    return held;
}

bool startJoblog(Joblog* joblog) {
    if (joblog->file == nullptr) return true;
    joblog->length = joblog->append ? joblog->shape.wholeBytes : 0;
    if (joblog->append && joblog->shape.tornLine != 0) {
        std::fprintf(stderr,
                     "scheduler-batch: %s:%d: the last line has no line end, so it counts as never written; it is "
                     "cut off\n",
                     joblog->path.c_str(), joblog->shape.tornLine);
        std::fflush(stderr);
    }
    if (joblog->disk && !cutFileAt(joblog->file, joblog->length)) {
        reportJoblogFailure("cutting", joblog->path, static_cast<int>(GetLastError()));
        return false;
    }
    // Every write of an appending stream goes to the end, wherever the
    // reading left the position.
    std::fseek(joblog->file, 0, SEEK_END);
    if (joblog->length == 0) {
        if (int error = appendWhole(joblog, std::string(kBatchJoblogHeader) + TEXT_LINE_END)) {
            reportJoblogFailure("writing", joblog->path, error);
            return false;
        }
    }
    return true;
}

void writeJoblogRow(Joblog* joblog, const JoblogRow& row) {
    if (joblog->file == nullptr || joblog->failed) return;
    std::string line = joblog->wallClock ? batchJoblogLine(row) : joblogLine(row);
    if (joblog->withProcessors) {
        line.push_back(',');
        appendCsvField(&line, row.processors);
    }
    int error = appendWhole(joblog, line + TEXT_LINE_END);
    if (error == 0) return;
    reportJoblogFailure("writing", joblog->path, error);
    joblog->failed = true;
}

bool closeJoblog(Joblog* joblog) {
    if (joblog->file == nullptr) return true;
    bool closed = std::fclose(joblog->file) == 0;
    int error = static_cast<int>(lastStreamError());
    joblog->file = nullptr;
    if (!closed && !joblog->failed) reportJoblogFailure("closing", joblog->path, error);
    return closed && !joblog->failed;
}

}  // namespace batch
