// What a run readies before its first step: the interrupts as a
// descriptor, the allocation's job id checked, and the records' token.
#ifndef CLUSTER_RUN_SETUP_H
#define CLUSTER_RUN_SETUP_H

#include "cluster/cluster_state.h"

namespace cluster {

// A signalfd for the interrupts, which stay blocked from here on, so that
// none is lost between the start of a node's srun and the relay's first
// look. Returns -1 with the failure reported.
int interruptsAsFd();

// Whether `text` is a Slurm job id: 1 to 10 digits, within 32 bits.
bool isJobId(const char* text);

// Readies the run of --jobs: its token, passed to each node's batch in the
// environment srun carries, and its joblog. False with the failure said.
bool prepareCommandRun(Cluster* cluster);

}  // namespace cluster

#endif
