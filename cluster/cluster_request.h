// Reading scheduler-cluster's command line, and its usage text.
#ifndef CLUSTER_CLUSTER_REQUEST_H
#define CLUSTER_CLUSTER_REQUEST_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/run_rules.h"
#include "tools/option_table.h"

namespace cluster {

struct ClusterRequest {
    bool rerunLost = false;          // run again what a failed node lost, once
    std::int32_t scheduleType = 0;   // 0 to 2
    std::vector<std::int32_t> jobs;  // in command-line order, as the scheduler would run them
    // With --jobs, the commands of a job file, each node's share run by its
    // scheduler-batch; the options below are for them alone.
    std::string jobFile;                 // empty: the durations above; "-": standard input
    std::string joblog;                  // empty: none
    std::string resume;                  // a joblog to leave out the jobs that ended well, and to append to
    bool noShell = false;
    bool staticShares = false;           // each node's share whole at the start, not fed as its processors fall free
    TimeoutRule timeout;                 // passed on to each node's batch; none of either kind: none
    int retries = 0;                     // how many more times a node's batch runs a job that failed
    HaltRule halt;                       // counted at the login host over every node's jobs
    // --group 0, --line-buffer 1, --ungroup 2 (cluster/held_output.h); -1:
    // grouped where standard output is a terminal, else as is.
    int outputMode = -1;
    bool tag = false;                    // each line of a job's output headed by its number and a tab
    long long nodeTimeoutSeconds = 0;    // a node's batch silent this long while it holds a job is lost; 0: never
    std::string contain;                 // passed on as is: "", "--contain" or "--contain=required"
    std::string resultsFolder;           // on each node; empty: the jobs write on the relayed streams
    int cpus = 1;                        // the processors of a job whose line names none
};

// Reads the options, wherever they stand before a "--", then the schedule
// type and the durations: the type a whole number from 0 to 2, each duration
// a whole number, one beyond the signed 32-bit range standing for the
// range's end as the scheduler reads it. With --jobs, the schedule type is
// the only operand, and the options of the commands are taken.
// What it gives is the tools' one reading: STEP_END with *request holding
// the batch, STEP_HELP, STEP_VERSION, or STEP_WRONG with *error saying
// what was wrong.
tools::OptionStep readClusterRequest(int argc, char** argv, ClusterRequest* request, std::string* error);

// The usage text, naming the program as `programName`.
std::string clusterUsage(const char* programName);

}  // namespace cluster

#endif
