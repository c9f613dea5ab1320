// The steps of scheduler-cluster's fault table
// (tests/cluster/test_cluster_faults.cpp) and what they act on and look at:
// the hosts of the local Slurm cluster that tests/cluster/local-slurm.sh
// starts, the processes on them, and the run under salloc. A row is its
// steps, run in order by runFaultStep.
#ifndef SUPPORT_CLUSTER_FAULT_STEPS_H
#define SUPPORT_CLUSTER_FAULT_STEPS_H

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/hang_guard.h"

using Clock = std::chrono::steady_clock;

// One step of a row, in order. The waits are for events of the run, so
// that no order depends on a sleep.
enum class Step {
    Fault,               // the row's fault verb of local-slurm.sh, on the victim
    Undo,                // the verb that undoes it
    Start,               // salloc starts the run
    StartRerunLost,      // salloc starts the run with --rerun-lost
    StartCommands,       // salloc starts the run as commands of a job file, each the probe, --node-timeout 5
    // The same through the shell, with --rerun-lost: each job first prints
    // every kind of line the login host reads from a node (a launch line,
    // srun's error, records of another run's token and of the run's own,
    // read from its batch's environment, that say every job ended).
    StartForgingCommands,
    StartCommandsTimeout,  // as StartCommands, with --timeout 8 and no --node-timeout
    StartHeld,           // salloc starts the run held before scheduler-cluster
    StartKillable,       // salloc starts the run without --no-kill: a node's failure ends the allocation
    Release,             // the held run goes on to scheduler-cluster
    WaitVictimRunning,   // every slot of the victim runs a job
    WaitVictimIdle,      // no job of the run on the victim any more
    WaitVictimSecondWave,  // the victim's first wave of jobs has ended, and its second runs on every slot
    StopVictimScheduler,   // SIGSTOP to the scheduler or batch on the victim (the row's end kills it)
    KillVictimStepd,       // kill-stepd on the victim, besides the row's own fault
    WaitClusterEnded,      // scheduler-cluster has ended (salloc may still wait for the controller)
    WaitVictimDown,      // slurmctld holds the victim DOWN
    WaitAllocated,       // the allocation is granted
    Scancel,             // scancel of the allocation
    Interrupt,           // SIGINT to scheduler-cluster
    Pause,               // 0.3 s, as between two presses of Ctrl-C
    WaitPastTimeout,     // 10 s after the step before: a fault that began then outlasts a job's --timeout 8
    WaitStateSaved,      // slurmctld saved its job state after the step before
};

// One row's run: what its steps act on, and what they have seen of salloc.
struct FaultRun {
    std::string victim;        // the node the fault hits
    const char* fault;         // a verb of local-slurm.sh taking the node, or nullptr
    const char* undo;          // the verb that undoes it
    const char** pendingUndo;  // set to `undo` while the fault stands, for the tear-down
    std::filesystem::path folder;  // scheduler-cluster, the scheduler, the probe and the run's output
    std::string jobName;
    int nodeCount;
    int victimSlots;
    std::vector<int> jobs;  // each job's seconds
    pid_t salloc = -1;
    int status = -1;  // salloc's, once it has ended
    bool ended = false;
    Clock::time_point lastStepEnd = Clock::now();
};

// Runs one step; a failed one fails the test, fatally where the row cannot
// go on (salloc did not start).
void runFaultStep(Step step, FaultRun* run);

// Reaps salloc if it has ended; true once it has.
bool reapRun(FaultRun* run);

struct Process {
    pid_t pid;
    std::string host;
    std::string exe;
};

// A program of Slurm's, from PATH or /usr/bin.
std::string program(const char* name);
std::vector<std::string> lines(const std::string& text);
// The last `count` lines of `text`, indented.
std::string lastLines(const std::string& text, std::size_t count);
// Whether each of the cluster's `nodeCount` nodes is idle and nothing is
// queued; false when sinfo does not list them all.
bool clusterIdle(std::size_t nodeCount);
// local-slurm.sh with `arguments`.
ProgramRun script(const std::vector<std::string>& arguments);
std::string folderOfCluster();
// Every process on the cluster's hosts but the daemons, their own children
// (slurmctld's slurmscriptd) and this test.
std::vector<Process> runningOnHosts();
std::string describe(const std::vector<Process>& processes);
int countOn(const std::vector<Process>& processes, const std::string& host, const std::filesystem::path& exe);
// The probes' records under `folder`/records that node `node` wrote: its jobs that have ended.
int recordsOf(const std::filesystem::path& folder, const std::string& node);
std::vector<std::string> nodeNames();
double secondsSince(Clock::time_point start);

// Polls `done` every 50 ms until it holds or the hang guard of `seconds`
// passes.
template <typename Condition>
bool within(double seconds, Condition done) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds * slowdownFactor());
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

#endif
