// One row of the joblog, as scheduler-batch writes it for each job that has
// ended and scheduler-cluster for each job a node's batch has ended.
#ifndef CORE_JOBLOG_ROW_H
#define CORE_JOBLOG_ROW_H

#include <cstdint>
#include <string>

struct JoblogRow {
    int job = 0;
    std::int64_t estimate = -1;  // milliseconds; -1: unknown, written as -
    int processor = 0;
    double start = 0;  // seconds from the batch's start
    double end = 0;
    bool exited = false;  // exit_status holds its status
    int exitStatus = 0;
    bool signalled = false;  // signal holds the number of the signal that ended it
    int signal = 0;
    std::string command;
    std::string reason;  // why it failed, where the status does not say it
    double startEpoch = 0;  // the start as wall-clock time: seconds since 1970-01-01 00:00 UTC
    int attempt = 1;        // the try's number, from 1
    std::string processors;  // its set as `taskset -c` writes it; scheduler-batch's joblog only
};

// One row as CSV, without its line end.
std::string joblogLine(const JoblogRow& row);

// The same row with scheduler-batch's own last fields: the start as seconds
// since the epoch with three decimals, and the try.
std::string batchJoblogLine(const JoblogRow& row);

// `field` as a CSV field: quoted when it holds a comma, a quote or a line
// end, each quote in it doubled.
void appendCsvField(std::string* line, const std::string& field);

#endif
