// The nodes' schedulers, each run as one srun: their output relayed line by
// line with the node's name in front, interrupts passed on and escalated,
// and an srun that outlives its step or the allocation ended.
#ifndef CLUSTER_NODE_RUNS_H
#define CLUSTER_NODE_RUNS_H

#include <string>
#include <vector>

#include "cluster/batch_plan.h"
#include "cluster/batch_records.h"
#include "cluster/held_output.h"
#include "cluster/run_halt.h"
#include "cluster/slurm_watch.h"
#include "platform/output_failure.h"
#include "tools/child_capture.h"

namespace cluster {

// A run starts with the defaults below; its starter sets the node, the jobs
// and the step's name by name, so that a field added here never shifts the
// others.
// How long a run's step may stay uncreated, and then between the notes
// that say it still is.
constexpr long long kStepWaitNoteMs = 10000;

// The grace after a list's predicted makespan before its node counts as
// lost: 10 s, and a tenth of the makespan.
constexpr long long kOverdueGraceMs = 10000;

// How long a step may stay uncreated while the controller does not answer
// before its run is given up as a failed node's.
constexpr long long kUncreatedStepMs = 60000;

// How long the step of a list given whole may stay uncreated while the
// controller answers (another run's steps hold the processors it asks for)
// before its list moves to a node of this run that runs nothing.
constexpr long long kStepMoveMs = 10000;
long long overdueAfter(long long predictedSeconds);

struct NodeRun {
    std::string name;  // the node's
    int node = 0;      // its index among the allocation's nodes
    std::vector<NodeJob> jobs;  // its scheduler's list, in the order it runs it
    std::string stepName;        // srun's --job-name, unique to this run: the step's name in Slurm
    tools::Child child;
    std::string pendingOut;  // standard output received after its last line end
    std::string pendingErr;
    std::string pendingJobErr;  // the jobs' standard error from text records, after its last line end
    std::string pendingJobOut;  // with --line-buffer: a job's output from output records, after its last line end
    // With --group: the group of the job being passed on, held until its
    // end record comes; null until a first group needs it.
    std::FILE* heldOut = nullptr;
    std::FILE* heldErr = nullptr;
    int status = 1;     // srun's exit status once it has been reaped
    int launched = 0;   // launch lines relayed; the scheduler starts its list in order, so they are its first jobs
    bool listSeen = false;    // the scheduler's job list line was relayed: it started
    bool outputSeen = false;  // a line of its scheduler's was relayed: the step had reached its node
    std::string startNote;    // said on standard error once the step has reached its node
    long long reachedAt = 0;  // when the step reached its node
    // How long after reaching its node the run may go on before its node
    // counts as lost, stopped or cut off, and the run is ended; -1 for no
    // bound. For the scheduler's durations, the list's predicted makespan
    // and a grace.
    long long overdueAfterMs = -1;
    // For commands (--node-timeout): how long its batch may send no record
    // while it holds a job not known to have ended; -1 for no bound.
    long long silentAfterMs = -1;
    long long lastHeardAt = 0;  // when its batch's last record came
    long long startedAt = 0;    // when its srun started
    bool fellSilent = false;    // ended here for a bound above: what it was not seen to start, it may have
    int taskExit = -1;        // the scheduler's exit code as srun reported it on standard error, or -1
    bool srunError = false;   // srun reported an error of its own on standard error
    std::string stepId;       // "JOB.STEP" once Slurm has listed the step
    int missed = 0;           // checks in a row that found the step no longer running
    int stage = 0;  // how far its ending has gone: 0 not asked, then SIGINT, SIGTERM, SIGKILL, the group's SIGKILL
    long long nextStageAt = 0;  // when the next stage comes, if the srun is still there
    bool endedHere = false;     // ended because Slurm no longer ran its step or the allocation
    bool unneeded = false;      // fed, ended before its batch began, holding no job: the queue was empty
    // A list given whole: its step may stay uncreated this long before the
    // list moves to an idle node (kStepMoveMs); -1: it waits for its node.
    long long moveAfterMs = -1;
    bool moved = false;         // ended before its step was created, for its list to go to an idle node
    bool nodeLeft = false;      // Slurm took its node out of the allocation, as a failed one
    long long nextWaitNoteAt = 0;  // when its step, still not created, is said to be awaited
    JobAccount account;            // which of its jobs started, and which are known to have ended
    bool heldEmptyLine = false;    // an empty line of standard error, held back until it is known not to be a record's
    // A fed run (cluster/node_feed.h): its jobs sent as its processors fall
    // free, `jobs` growing as they are.
    bool fed = false;
    int slots = 0;             // its node's
    // Its share's lines name each job's processors (ESTIMATExK): its batch
    // runs jobs of more than one, and its default for a line that names
    // none is more than one too.
    bool namesCpus = false;
    int feedFd = -1;           // this program's end of the batch's standard input, or -1 once ended
    std::string pendingIn;     // lines not yet sent
    bool inputDone = false;    // the queue was empty at the last feed: the input ends once pendingIn is sent
    // With --halt the input stays open while a job sent runs, so that the
    // halt line can reach its batch, and ends once it is sent.
    bool holdFeed = false;
    bool haltSent = false;
    // Its pace, as measured: when each job of the account was sent, the
    // shortest time from a line's send to its start record, and the
    // runtimes of the ends so far (cluster/node_feed.h).
    std::vector<long long> sentAt;
    long long fastestStartMs = -1;
    double runtimeSumMs = 0;
    int runtimes = 0;
};

struct Relay {
    int signals;  // a signalfd for the interrupts (platform/interrupts.h), which stay blocked
    SlurmWatch watch;
    int interrupt;         // the first interrupt that came, or 0
    bool allocationEnded;  // Slurm said the allocation has ended
    OutputFailure output;  // standard output's first failed write, once reported
    int unanswered = 0;        // checks of Slurm in a row that got no answer
    bool controllerSilent = false;  // said: the controller does not answer
    long long nextCheckAt;  // when the next check of Slurm starts, once the one before is complete
    SlurmCheck check;
    // With --jobs: the token of the nodes' records, the job file's commands
    // (by number, from 1), the joblog, and when the run began.
    std::string recordToken;
    const std::vector<::BatchJob>* commands = nullptr;
    std::vector<NodeJob>* queue = nullptr;  // fed shares: the jobs not yet sent, in the policy's order
    ClusterJoblog joblog;
    long long beganAt = 0;
    // A node of the run that is up and runs nothing, and is given nothing to
    // run, so that a list whose step waits may move there. Set before each
    // relayNodeRuns: no run starts or ends within it.
    bool idleNode = false;
    double beganEpoch = 0;  // the same, as seconds since the epoch, for the joblog's wall-clock times
    RunHalt halt;           // --halt, counted over every node's jobs
    HeldOutput heldOutput = OUTPUT_AS_IS;  // how the nodes' batches pass their jobs' output on
};

// Relays the output of every started run in `runs`, and returns once at
// least one of them has ended and been reaped into its status, or when none
// runs; a check of Slurm still being made goes on in the next call. Every
// few seconds it asks Slurm (a SlurmCheck) whether the allocation
// and each run's step still run: a run whose step is gone, on two checks in
// a row, is ended and reported by node, and so is every run once the
// allocation has ended. The first interrupt on `relay->signals` sends every
// run its SIGINT, a later one its SIGKILL, at once; each further stage comes
// by itself when the srun has not ended within a grace of two seconds. A
// run whose step Slurm has neither listed nor started on its node is said
// to be awaited every kStepWaitNoteMs.
void relayNodeRuns(std::vector<NodeRun>* runs, Relay* relay);

// Acts on what Slurm answered (a check, askAllocation) and on an
// interrupt that came meanwhile: an ended allocation is reported once and
// ends every run; a run whose step was missed twice in a row is reported by
// node and ended.
void noteSlurmAnswer(std::vector<NodeRun>* runs, Relay* relay, AllocationState state, int interrupt);

}  // namespace cluster

#endif
