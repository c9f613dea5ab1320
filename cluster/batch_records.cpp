/*
 * Keeps account of which jobs of a node's list have started and ended, and writes the run's
 * joblog. A JobAccount is filled either by noteLaunch, which goes by list index and processor
 * mask, or by takeRecord, which finds the job through its command number. takeRecord also moves an
 * ended job's times onto the run's clock and appends its row to the ClusterJoblog. The joblog is
 * opened before rows are taken and closed at the end; its `failed` flag carries a write error
 * through to closeClusterJoblog.
 */
#include "cluster/batch_records.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "cluster/child.h"
#include "core/joblog_history.h"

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

bool openClusterJoblog(ClusterJoblog* joblog, const std::string& path, bool append) {
    // Binary, so that every line ends in LF as scheduler-batch's do.
    joblog->file = std::fopen(path.c_str(), append ? "ab+" : "wb");
    if (joblog->file == nullptr) {
        reportFailure(("opening the joblog " + path).c_str(), errno);
        return false;
    }
    // The size tells a new or emptied file, which still needs its header, from one with rows.
    // After "wb" it is 0.
    std::fseek(joblog->file, 0, SEEK_END);
    long size = std::ftell(joblog->file);
    if (size > 0) {
        // Rows with a node after a header without one would not read back.
        std::string header(std::strlen(kClusterJoblogHeader) + 1, '\0');
        std::rewind(joblog->file);
        std::size_t got = std::fread(&header[0], 1, header.size(), joblog->file);
        // A stream open for both reading and writing needs a repositioning between a read and the
        // next write.
        std::fseek(joblog->file, 0, SEEK_END);
        if (got != header.size() || header.compare(0, header.size() - 1, kClusterJoblogHeader) != 0 ||
            (header.back() != '\n' && header.back() != '\r')) {
            std::fprintf(stderr, "scheduler-cluster: %s is not a joblog of scheduler-cluster (its header has no node)\n",
                         path.c_str());
            std::fclose(joblog->file);
            joblog->file = nullptr;
            return false;
        }
        return true;
    }
    if (std::fprintf(joblog->file, "%s\n", kClusterJoblogHeader) < 0 || std::fflush(joblog->file) != 0) {
        reportFailure(("writing the joblog " + path).c_str(), errno);
        std::fclose(joblog->file);
        joblog->file = nullptr;
        return false;
    }
    return true;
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
    // After the first failed write no further row is tried, so the failure is reported once.
    if (joblog->file == nullptr || joblog->failed) return;
    std::string line = joblogLine(row) + ",";
    appendCsvField(&line, node);
    line.push_back('\n');
    // Cleared so that an old error is not reported for this write; if the write sets none, EIO
    // stands in.
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), joblog->file) == line.size() && std::fflush(joblog->file) == 0) {
        return;
    }
    reportFailure("writing the joblog", errno != 0 ? errno : EIO);
    joblog->failed = true;
}

}  // namespace

void takeRecord(const NodeRecord& record, const std::string& node, double secondsIn,
                const std::vector<::BatchJob>& commands, JobAccount* account, ClusterJoblog* joblog) {
    double nodeTime = record.kind == RECORD_END ? record.row.end : record.row.start;
    // The offset is fixed by the first record and then kept. If that record's node time is 100 and
    // it arrives at 2.5, the offset is -97.5, and a job from 103 to 110 becomes 5.5 to 12.5, still
    // 7 seconds long.
    if (!account->clockKnown) {
        account->clockOffset = secondsIn - nodeTime;
        account->clockKnown = true;
    }
    // Such a record serves only to set the clock; it marks no job.
    if (record.kind == RECORD_BEGIN) return;
    auto place = account->placeOf.find(record.row.job);
    // A number that is not of this list is no record of this run's.
    if (place == account->placeOf.end()) return;
    std::size_t at = static_cast<std::size_t>(place->second);
    account->started[at] = 1;
    if (record.kind != RECORD_END) return;
    account->ended[at] = 1;
    JoblogRow row = record.row;
    // Numbers count from 1. The index is in range only if the numbers given to the account all
    // belong to `commands`, since placeOf is the only check made.
    const ::BatchJob& job = commands[static_cast<std::size_t>(row.job - 1)];
    row.estimate = job.estimate;
    row.command = job.command;
    row.start += account->clockOffset;
    row.end += account->clockOffset;
    // Keeps a shifted time from falling before the run's start, and the end from falling before
    // the start.
    if (row.start < 0) row.start = 0;
    if (row.end < row.start) row.end = row.start;
    writeRow(joblog, row, node);
}

}  // namespace cluster
