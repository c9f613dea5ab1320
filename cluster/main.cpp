#include "cluster/cluster_run.h"

int main(int argc, char** argv) { return cluster::runCluster(argc, argv); }
