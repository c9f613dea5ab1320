#include "cluster/batch_records.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "cluster/cluster_report.h"
#include "core/joblog_history.h"
#include "platform/journal_file.h"
#include "tools/tool_lines.h"

namespace cluster {

JobAccount newAccount(std::size_t count, const std::vector<int>& numbers) {
    JobAccount account;
    account.started.assign(count, 0);
    account.ended.assign(count, 0);
    for (std::size_t i = 0; i < numbers.size(); ++i) account.placeOf[numbers[i]] = static_cast<int>(i);
    return account;
}

void addToAccount(JobAccount* account, int number) {
    // The size is read before the lists grow, so it is the index the new command is about to get.
    account->placeOf[number] = static_cast<int>(account->started.size());
    account->started.push_back(0);
    account->ended.push_back(0);
}

bool noteLaunch(JobAccount* account, int launched, std::int32_t mask) {
    // `launched` counts from 0, so a value equal to the list's length means that no job is left to
    // launch.
    if (launched < 0 || static_cast<std::size_t>(launched) >= account->started.size()) return false;
    account->started[static_cast<std::size_t>(launched)] = 1;
    auto before = account->lastOnProcessor.find(mask);
    // If job 0 and later job 3 are launched on the same mask, the second call marks job 0 as
    // ended. The last job on a mask is never marked here, since no launch follows it.
    if (before != account->lastOnProcessor.end()) account->ended[static_cast<std::size_t>(before->second)] = 1;
    account->lastOnProcessor[mask] = launched;
    return true;
}

namespace {

// Refuses a file that is not scheduler-cluster's joblog, and cuts off a last
// row that a stopped run left torn, so that the rows appended read back.
bool readyForAppending(ClusterJoblog* joblog, const std::string& path) {
    std::rewind(joblog->file);
    std::vector<JoblogEntry> entries;
    std::string error;
    JoblogShape shape;
    if (!readJoblogFile(joblog->file, path.c_str(), &entries, &error, &shape)) {
        tools::printNamedLines("scheduler-cluster", error);
        return false;
    }
    // Rows with a node after a header without one would not read back.
    if (!shape.header.empty() && !isClusterJoblogHeader(shape.header)) {
        std::fprintf(stderr, "scheduler-cluster: %s is not a joblog of scheduler-cluster (its header has no node)\n",
                     path.c_str());
        return false;
    }
    // Rows appended to a joblog of a form before keep its fields.
    joblog->withSets = shape.header != kClusterNodeJoblogHeader;
    joblog->wallClock = shape.header.empty() || shape.header == kClusterJoblogHeader;
    if (shape.tornLine != 0) {
        std::fprintf(stderr,
                     "scheduler-cluster: %s:%d: the last line has no line end, so it counts as never written; it is "
                     "cut off\n",
                     path.c_str(), shape.tornLine);
    }
    if (!cutFileAt(joblog->file, shape.wholeBytes)) {
        reportFailure(("cutting the joblog " + path).c_str(), static_cast<int>(GetLastError()));
        return false;
    }
    std::fseek(joblog->file, 0, SEEK_END);
    return true;
}

}  // namespace

JoblogHoldResult holdClusterJoblog(ClusterJoblog* joblog, const std::string& path) {
    // Opened without emptying it, so that a run that finds it in use spoils
    // nothing; binary, so that every line ends in LF as scheduler-batch's do.
    joblog->file = openJournal(path.c_str());
    if (joblog->file == nullptr) {
        reportFailure(("opening the joblog " + path).c_str(), static_cast<int>(GetLastError()));
        return CLUSTER_JOBLOG_FAILED;
    }
    // Unbuffered, so that each row reaches the file in one write.
    std::setvbuf(joblog->file, nullptr, _IONBF, 0);
    if (!isDiskFile(joblog->file) || lockWholeFile(joblog->file, true)) return CLUSTER_JOBLOG_HELD;
    int error = static_cast<int>(GetLastError());
    std::fclose(joblog->file);
    joblog->file = nullptr;
    if (isLockedElsewhere(static_cast<DWORD>(error))) {
        std::fprintf(stderr, "scheduler-cluster: the joblog %s is in use by another run\n", path.c_str());
        return CLUSTER_JOBLOG_IN_USE;
    }
    reportFailure(("locking the joblog " + path).c_str(), error);
    return CLUSTER_JOBLOG_FAILED;
}

bool openClusterJoblog(ClusterJoblog* joblog, const std::string& path, bool append) {
    if (joblog->file == nullptr && holdClusterJoblog(joblog, path) != CLUSTER_JOBLOG_HELD) return false;
    bool disk = isDiskFile(joblog->file);
    bool ready = true;
    bool rows = false;
    if (disk && append) {
        ready = readyForAppending(joblog, path);
        rows = ready && std::ftell(joblog->file) > 0;
    } else if (disk && !cutFileAt(joblog->file, 0)) {
        reportFailure(("emptying the joblog " + path).c_str(), static_cast<int>(GetLastError()));
        ready = false;
    }
    std::string header = std::string(kClusterJoblogHeader) + "\n";
    if (ready && !rows &&
        (std::fwrite(header.data(), 1, header.size(), joblog->file) != header.size() || std::fflush(joblog->file) != 0)) {
        reportFailure(("writing the joblog " + path).c_str(), errno);
        ready = false;
    }
    if (!ready) {
        std::fclose(joblog->file);
        joblog->file = nullptr;
    }
    return ready;
}

bool closeClusterJoblog(ClusterJoblog* joblog) {
    // With no file open, the result still tells whether an earlier write failed.
    if (joblog->file == nullptr) return !joblog->failed;
    bool closed = std::fclose(joblog->file) == 0;
    if (!closed && !joblog->failed) reportFailure("closing the joblog", errno);
    joblog->file = nullptr;
    return closed && !joblog->failed;
}

namespace {

void writeRow(ClusterJoblog* joblog, const JoblogRow& row, const std::string& node) {
    if (joblog->file == nullptr || joblog->failed) return;
    std::string line = joblogLine(row) + ",";
    appendCsvField(&line, node);
    if (joblog->withSets) {
        line.push_back(',');
        appendCsvField(&line, row.processors.empty() ? std::to_string(row.processor) : row.processors);
    }
    if (joblog->wallClock) {
        char epoch[32];
        std::snprintf(epoch, sizeof epoch, ",%.3f,%d", row.startEpoch, row.attempt);
        line += epoch;
    }
    line.push_back('\n');
    errno = 0;
    // Each row ends where the file ended: the joblog is the run's alone.
    long before = std::ftell(joblog->file);
    if (std::fwrite(line.data(), 1, line.size(), joblog->file) == line.size() && std::fflush(joblog->file) == 0) {
        return;
    }
    int error = errno != 0 ? errno : EIO;
    // What reached the file of a row that failed (a full disk) is cut off
    // again, so that the file keeps whole rows only.
    std::clearerr(joblog->file);
    if (before >= 0 && isDiskFile(joblog->file)) cutFileAt(joblog->file, static_cast<std::uint64_t>(before));
    reportFailure("writing the joblog", error);
    joblog->failed = true;
}

}  // namespace

void takeRecord(const NodeRecord& record, const std::string& node, double secondsIn, double beganEpoch,
                const std::vector<::BatchJob>& commands, JobAccount* account, ClusterJoblog* joblog) {
    bool tryEnded = record.kind == RECORD_END || record.kind == RECORD_TRIED;
    double nodeTime = tryEnded ? record.row.end : record.row.start;
    if (!account->clockKnown) {
        account->clockOffset = secondsIn - nodeTime;
        account->clockKnown = true;
    }
    if (record.kind == RECORD_BEGIN) return;
    auto place = account->placeOf.find(record.row.job);
    // A number that is not of this list is no record of this run's.
    if (place == account->placeOf.end()) return;
    std::size_t at = static_cast<std::size_t>(place->second);
    account->started[at] = 1;
    if (!tryEnded) return;
    // A try that runs again leaves its job running.
    if (record.kind == RECORD_END) account->ended[at] = 1;
    JoblogRow row = record.row;
    const ::BatchJob& job = commands[static_cast<std::size_t>(row.job - 1)];
    row.estimate = job.estimate;
    row.command = job.command;
    row.start += account->clockOffset;
    row.end += account->clockOffset;
    if (row.start < 0) row.start = 0;
    if (row.end < row.start) row.end = row.start;
    // On the run's clock, as the other times: the nodes' own clocks may differ.
    row.startEpoch = beganEpoch + row.start;
    writeRow(joblog, row, node);
}

}  // namespace cluster
