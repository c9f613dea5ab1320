// What the login host learns of the jobs of a node's scheduler-batch, from
// the records it writes (core/node_records.h) and, for the scheduler, from
// its launch lines: which jobs started, which are known to have ended, and
// for commands the joblog of the whole run, one row for each job as it ends.
#ifndef CLUSTER_BATCH_RECORDS_H
#define CLUSTER_BATCH_RECORDS_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/job_file.h"
#include "core/node_records.h"

namespace cluster {

// What is known of the jobs of one node's list, by their place in it.
struct JobAccount {
    std::vector<char> started;  // a launch line or a record showed its start
    std::vector<char> ended;    // a record showed its end, or a later launch on its processor did
    std::map<std::int32_t, int> lastOnProcessor;  // the scheduler's: the job last launched on each mask
    std::unordered_map<int, int> placeOf;         // a command's number -> its place in the list
    double clockOffset = 0;  // added to the node's times to make them the run's
    bool clockKnown = false;
};

// The account of a list of `count` jobs, with `numbers` the numbers of its
// commands (empty for the scheduler's durations).
JobAccount newAccount(std::size_t count, const std::vector<int>& numbers);

// Adds a command, by its number, to the end of a fed list's account.
void addToAccount(JobAccount* account, int number);

// The scheduler has launched the next job of its list on the processor of
// `mask`: it started, and the job launched there before it has ended, since
// a processor runs one job at a time. Returns false once every job of the
// list was launched.
bool noteLaunch(JobAccount* account, int launched, std::int32_t mask);

// The joblog of the whole run at the login host.
struct ClusterJoblog {
    std::FILE* file = nullptr;  // null: none
    bool failed = false;        // a write failed and was reported
    bool withSets = true;       // its rows end in the job's processor set; false for a joblog of the first form
    bool wallClock = true;      // then the try's start as wall-clock time and its number; false for the forms before
};

enum JoblogHoldResult {
    CLUSTER_JOBLOG_HELD,
    CLUSTER_JOBLOG_IN_USE,  // another run holds it: said
    CLUSTER_JOBLOG_FAILED,  // a system call failed: said
};

// Opens the joblog at `path` without changing it and takes its lock, which
// the run holds until the joblog is closed, so that a second run on the same
// file is refused before it asks Slurm anything.
JoblogHoldResult holdClusterJoblog(ClusterJoblog* joblog, const std::string& path);

// Readies the joblog at `path`, held first unless it is held already, for
// the run's rows: appended to with `append`, a last row torn short cut off
// first; otherwise emptied. Its header, with the node, the processors and
// the try's start and number, is written when it is new or empty; rows
// appended to a joblog of a form before keep to its fields. An existing joblog without
// the node is refused. False with the failure said.
bool openClusterJoblog(ClusterJoblog* joblog, const std::string& path, bool append);

// Closes it; false when a write failed.
bool closeClusterJoblog(ClusterJoblog* joblog);

// Takes a record of node `node`'s batch, received at `secondsIn` seconds of
// the run, which began at `beganEpoch` seconds since the epoch: a start or
// an end marks its job, a try that failed and runs again does not end it,
// and each of these two writes its row, the command and the estimate taken
// from `commands` (by number, from 1), the node's times moved onto the run's
// clock: the node's time of its first record is taken as the time it was
// received, so that a job's runtime is the node's own measure.
void takeRecord(const NodeRecord& record, const std::string& node, double secondsIn, double beganEpoch,
                const std::vector<::BatchJob>& commands, JobAccount* account, ClusterJoblog* joblog);

}  // namespace cluster

#endif
