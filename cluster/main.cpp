/*
 * Hands the command line unchanged to runCluster, whose result becomes the exit status.
 */
#include "cluster/cluster_sequence.h"

int main(int argc, char** argv) { return cluster::runCluster(argc, argv); }
