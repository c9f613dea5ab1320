// One run of scheduler-cluster inside a Slurm allocation: the command line
// read as the scheduler reads it, the batch split over the allocation's
// nodes, and each node's part run by that node's scheduler through srun.
#ifndef CLUSTER_CLUSTER_RUN_H
#define CLUSTER_CLUSTER_RUN_H

// Returns the exit status: the highest of the nodes' statuses, where a node
// that could not be started, or has no processor among 0 to 15, counts as 1;
// 2 for a wrong command line or outside an allocation.
int runCluster(int argc, char** argv);

#endif
