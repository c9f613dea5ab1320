/*
 * Tells whether a run is winding down, and writes the program's messages to standard error,
 * flushed at once.
 */
#include "cluster/cluster_state.h"

#include <cstdio>

namespace cluster {

bool stopping(const Cluster& cluster) { return cluster.relay.interrupt != 0 || cluster.relay.allocationEnded; }

void say(const std::string& line) {
    std::fprintf(stderr, "scheduler-cluster: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace cluster
