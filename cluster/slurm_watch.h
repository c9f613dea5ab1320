// What Slurm itself says of the allocation and of each node's step, asked
// every few seconds while the nodes run: an srun can outlive its step (its
// slurmstepd killed, its node lost) or the allocation, and then it never
// learns the end by itself. A check asks its questions one after the other,
// each a command whose pipes the relay reads beside the nodes' own, so that
// a slow controller never holds the nodes' output.
#ifndef CLUSTER_SLURM_WATCH_H
#define CLUSTER_SLURM_WATCH_H

#include <string>
#include <vector>

#include "tools/child_capture.h"

namespace cluster {

struct NodeRun;

struct SlurmWatch {
    std::string squeue;  // paths; an empty one leaves that question unasked
    std::string sstat;
    std::string sinfo;
    std::string jobId;
};

enum AllocationState {
    ALLOCATION_RUNNING,
    ALLOCATION_ENDED,    // Slurm ends or has ended the job: nothing of it runs on
    ALLOCATION_UNKNOWN,  // the controller did not answer
};

enum CheckQuestion {
    CHECK_IDLE,      // no check is being made
    CHECK_JOB,       // squeue: the job's state
    CHECK_STEPS,     // squeue: the job's steps, by id and name
    CHECK_ON_NODES,  // sstat: which of them still run on their nodes
};

struct SlurmCheck {
    CheckQuestion question;
    tools::Child query;  // the command asking it; process 0 when none runs
    std::string out;
    std::string err;
    long long deadline;      // when the command counts as not answering, and is ended
    bool overflowed = false;  // it printed more than tools::kMaxAnswerBytes: ended, its answer counts as none
    AllocationState state;   // the job's, once asked
    std::vector<std::string> nodes;  // the job's nodes, once asked; Slurm takes a failed one out
    std::vector<std::string> steps;  // "id name" pairs, as squeue listed them
    std::string onNodes;             // the step ids that sstat is asked about
};

// Asks squeue for the job's state only, and waits for the answer; an
// interrupt on `signals` meanwhile ends the question and is given in
// `interrupt`.
AllocationState askAllocation(const SlurmWatch& watch, int signals, int* interrupt);

// The state of the job from squeue's answer (`out`, `err`, `status`).
AllocationState allocationStateOf(const std::string& out, const std::string& err, int status);

// A node that Slurm holds failed, and the state it gives it.
struct DownNode {
    std::string name;
    std::string state;  // sinfo's short form: "down*", "fail", "idle*", ...
};

// The nodes in sinfo's answer ("NAME STATE" a line) that Slurm holds
// failed: down or failing, or not responding (a state ending in '*'). A
// node drained by hand, or one that merely completes, is not among them;
// a node listed twice (in two partitions) is there once.
std::vector<DownNode> downNodesOf(const std::string& out);

// Asks sinfo which of `nodes` Slurm holds failed, and waits for the answer;
// none when sinfo is missing or does not answer. An interrupt on `signals`
// meanwhile ends the question and is given in `interrupt`.
std::vector<DownNode> askDownNodes(const SlurmWatch& watch, const std::vector<std::string>& nodes, int signals,
                                   int* interrupt);

// Starts a check with its first question; leaves it idle when none can be
// asked.
void startCheck(const SlurmWatch& watch, SlurmCheck* check);

// Reads what is there on one of the query's pipes.
void readQuery(SlurmCheck* check, tools::ChildStream stream);

// Once the query's pipes have ended, or its deadline has passed, takes its
// answer and asks the next question. Returns true when the check is
// complete: `check->state` is then the allocation's, and every run whose
// step Slurm once listed has one more of `missed` when Slurm no longer lists
// it or its node no longer runs it, or 0 when seen running.
bool advanceCheck(const SlurmWatch& watch, SlurmCheck* check, std::vector<NodeRun>* runs, long long now);

// Ends a question still being asked.
void stopCheck(SlurmCheck* check);

}  // namespace cluster

#endif
