// One run of scheduler-cluster inside a Slurm allocation: the command line
// read strictly, the batch split over the allocation's
// nodes, and each node's part run by that node's scheduler through srun.
#ifndef CLUSTER_CLUSTER_SEQUENCE_H
#define CLUSTER_CLUSTER_SEQUENCE_H

namespace cluster {

// Returns the exit status: 0 when every job ran and ended; 1 when a job did
// not run, a node failed or a launch failed (each named on standard error),
// a node's scheduler reported a failure, or standard output could not be
// written; 2 for a wrong command line or outside an allocation; 128 plus the
// signal when interrupted. srun's own statuses never pass through.
int runCluster(int argc, char** argv);

}  // namespace cluster

#endif
