// What Slurm itself says of the allocation and of each node's step, asked
// every few seconds while the nodes run: an srun can outlive its step (its
// slurmstepd killed, its node lost) or the allocation, and then it never
// learns the end by itself.
#ifndef CLUSTER_SLURM_WATCH_H
#define CLUSTER_SLURM_WATCH_H

#include <string>
#include <vector>

struct NodeRun;

struct SlurmWatch {
    std::string squeue;  // paths; an empty one leaves that question unasked
    std::string sstat;
    std::string jobId;
};

enum AllocationState {
    ALLOCATION_RUNNING,
    ALLOCATION_ENDED,  // Slurm ends or has ended the job: nothing of it runs on
    ALLOCATION_UNKNOWN,  // the controller did not answer
};

// Asks squeue for the job's state only.
AllocationState askAllocation(const SlurmWatch& watch, int signals, int* interrupt);

// Asks squeue for the job's state and its steps, and sstat whether each
// step still runs on its node. A run whose step Slurm once listed, and that
// Slurm then no longer lists, or whose node no longer runs it, gets one more
// of `missed`; a run seen running gets 0. An interrupt that arrives on
// `signals` meanwhile ends the question and is given in `interrupt`.
AllocationState checkSlurm(const SlurmWatch& watch, std::vector<NodeRun>* runs, int signals, int* interrupt);

// The state of the job from squeue's answer (`out`, `err`, `status`).
AllocationState allocationStateOf(const std::string& out, const std::string& err, int status);

#endif
