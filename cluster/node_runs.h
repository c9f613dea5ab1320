// Every node's scheduler run as one srun, all at once: their output relayed
// line by line with the node's name in front, interrupts passed on, their
// statuses combined.
#ifndef CLUSTER_NODE_RUNS_H
#define CLUSTER_NODE_RUNS_H

#include <string>
#include <vector>

#include "cluster/child.h"

struct NodeRun {
    std::string name;
    Child child;
    std::string pendingOut;  // standard output received after its last line end
    std::string pendingErr;
    int status;  // the node's exit status once its srun has been reaped
};

// Relays the output of every started run in `runs` until each srun has
// ended, then reaps it into its status. `signals` is a signalfd for SIGINT,
// SIGTERM and SIGHUP, which stay blocked: each one that arrives is passed to
// every srun still running as SIGINT, which srun (started with
// --disable-status) forwards to its scheduler at once.
void relayNodeRuns(std::vector<NodeRun>* runs, int signals);

#endif
