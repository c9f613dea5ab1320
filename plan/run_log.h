// What a run did, read from the joblog of scheduler-batch or of
// scheduler-cluster: each job's lane (its processor, and its node in a
// cluster's joblog), its times and how it ended. Columns are found by their
// header names, so that a joblog with more columns than these reads too.
#ifndef PLAN_RUN_LOG_H
#define PLAN_RUN_LOG_H

#include <cstdio>
#include <string>
#include <vector>

#include "plan/lane_chart.h"

namespace plan {

struct RunLane {
    std::string node;  // empty in scheduler-batch's joblog
    int processor;
};

struct RunRow {
    int job;
    int lane;  // into RunLog::lanes: its processor's
    // The lanes of the other processors of its set, for a job of several
    // processors; empty for a job of one.
    std::vector<int> otherLanes;
    double start;  // seconds from the run's start
    double end;
    BarMark mark;
    bool exited;  // exitStatus holds its exit status
    int exitStatus;
    bool signalled;  // signal holds the signal that ended it
    int signal;
    std::string command;
    std::string reason;
    std::string processors;  // the job's set as scheduler-batch's joblog names it; empty where it has none
};

struct RunLog {
    bool cluster = false;         // the joblog has a node column
    std::vector<RunLane> lanes;   // by node's name, then processor
    std::vector<RunRow> rows;     // in the joblog's order
    int nodeCount = 0;            // distinct nodes; 1 for scheduler-batch's
    bool lastLineCut = false;     // a last line without its line end, still being written, was left out
    // Rows of runs appended later (--resume) and moved to their place by
    // their wall-clock start: their own times count from their own run's
    // start.
    int laterRows = 0;
};

// Reads the joblog `input` named `name`: a header naming at least the
// columns job, processor, start_s, end_s, exit_status, signal and command
// (reason, node and processors when there), then one row a job as RFC 4180
// has it. A job's processors, as `taskset -c` writes a list, give it a lane
// for each; without them it has its processor's lane alone. A
// job is failed with an exit status other than 0, a signal or neither (it
// did not start), and timed out where its reason says so. Where the joblog
// has each job's wall-clock start (start_epoch_s), the rows of a run
// appended a second or more after the first run's start are moved that far
// on, so that each run of the joblog has its own stretch of the time axis.
// False with `error` set to "NAME:LINE: what is wrong".
bool readRunLog(std::FILE* input, const char* name, RunLog* log, std::string* error);

// Reads the joblog at `path` ("-": standard input) as readRunLog does;
// false with the failure said, the program's name in front of a malformed
// line.
bool readRunLogFile(const char* path, RunLog* log);

// The same, from the joblog's whole text.
bool readRunLogText(const std::string& text, const char* name, RunLog* log, std::string* error);

// The processors of a row's job: its own processor first, then the rest of
// its set.
std::vector<int> rowProcessors(const RunLog& log, const RunRow& row);

// The lane's name in a chart and a trace: "cpu 3", or "node7 cpu 3".
std::string laneName(const RunLane& lane);

}  // namespace plan

#endif
