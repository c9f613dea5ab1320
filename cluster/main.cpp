/*
 * Prepares the program, then returns runCluster's result as the exit status.
 */
#include "cluster/cluster_sequence.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
    prepareProgram("scheduler-cluster");
    return cluster::runCluster(argc, argv);
}
