// What the jobs of a node write, held by its batch (--group, --line-buffer)
// and passed on as output records: at the login host each job's group goes
// out whole, one job at a time whatever the other nodes send meanwhile, or
// each whole line as it comes, never cut by another node's. A group is held
// in a file of its run's, not in memory, until its job's end record comes.
#ifndef CLUSTER_HELD_OUTPUT_H
#define CLUSTER_HELD_OUTPUT_H

#include <string>

#include "core/node_records.h"

namespace cluster {

struct NodeRun;
struct Relay;

enum HeldOutput {
    OUTPUT_AS_IS,     // --ungroup: the jobs write on their batch's streams, relayed line by line
    OUTPUT_GROUPED,   // --group: a job's output, then its error output, whole when it ends
    OUTPUT_IN_LINES,  // --line-buffer: whole lines as they come
};

// The options a node's batch is given for `mode` and `tag`.
std::string heldOutputOption(HeldOutput mode);

// Takes an output record of `run`'s batch: held for its job's end, or
// relayed line by line, each line with the node's name in front.
void takeJobOutput(NodeRun* run, const NodeRecord& record, Relay* relay);

// Passes on the group held for the job whose try has ended.
void passGroup(NodeRun* run, Relay* relay);

// At the end of the batch's record stream: what is held goes out, a last
// line without its end as a line of its own.
void endHeldOutput(NodeRun* run, Relay* relay);

}  // namespace cluster

#endif
