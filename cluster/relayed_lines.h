// A node's lines as the login host writes them on its own streams.
#ifndef CLUSTER_RELAYED_LINES_H
#define CLUSTER_RELAYED_LINES_H

#include <string>

#include "platform/output_failure.h"

namespace cluster {

// Writes `line` on standard output, unless an earlier write has failed: the
// first failure is said once, and the relay goes on so that the jobs still
// run.
void writeRelayedOutput(const std::string& line, OutputFailure* output);

// Writes `line` on standard error.
void writeRelayedError(const std::string& line);

}  // namespace cluster

#endif
