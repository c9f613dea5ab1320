// Fed shares: with --jobs, each node's batch gets its jobs a few at a time,
// as its processors fall free, from one queue in the policy's order, rather
// than its whole list at the start. A node whose jobs run longer than their
// estimates then takes fewer, a node cut off or stopped takes no more, and
// short jobs spread over every node.
#ifndef CLUSTER_NODE_FEED_H
#define CLUSTER_NODE_FEED_H

#include <string>
#include <vector>

#include "cluster/batch_plan.h"
#include "cluster/node_runs.h"

namespace cluster {

// A socket for a fed run's standard input: `input` is the batch's end, for
// tools::startChild, and the other end, in `run->feedFd`, is written without
// blocking. A socket rather than a pipe, so that a write after the batch's
// end is an error and never a SIGPIPE, which this program takes as an
// interrupt. 0 or the error.
int openFeed(NodeRun* run, int* input);

// How many jobs a fed node holds for each of its slots, sent and not known
// to have ended, for a next job estimated at `estimateMs`: before any
// measure (`fastestStartMs` -1 or no runtime yet), one, or eight for a job
// estimated at 0, which ends long before a round trip to the login host
// could refill its processor; then as many as end within one refill (an end
// record's way here and the next line's way there, taken as twice the
// fastest send-to-start seen, and at least 100 ms, for the login host's own
// delay when every node's records keep it busy), at least as many as before
// any measure and at most 64.
int heldPerSlot(std::int64_t estimateMs, long long fastestStartMs, double meanRuntimeMs, int runtimes);

// Takes what a record of `run`'s batch says of its pace: a start's time
// since its line was sent, an end's runtime.
void notePace(NodeRun* run, const NodeRecord& record, long long now);

// Whether a node of `slots` processors could take a job of `queue`: one of
// no more processors than it has.
bool takesAny(const std::vector<NodeJob>& queue, int slots);

// Moves jobs from the front of `queue` to `run` until it holds heldPerSlot
// for each of its slots, as lines to send, a job of K processors counting
// K, topping it up only once a quarter of that is missing, so that short
// jobs travel in batches. A job wider than the node is left for another,
// and the jobs behind one that does not fit yet wait with it. A run that
// names its jobs' processors (`namesCpus`) sends each line with its own.
// Once the queue holds no job the node could take and every line is sent,
// ends the batch's input, so that it ends when its jobs have. Sends what it
// can now. A processor that falls free thus waits for one round trip to the
// login host (an end record out, a line back), and no job of some length
// waits on a node while another node has a processor free, as it would
// behind a spare job sent ahead to each node (tests/cluster/shares.sh
// measures fed shares against static ones on jobs of mixed lengths).
void feedRun(NodeRun* run, std::vector<NodeJob>* queue, const std::vector<::BatchJob>& commands);

// Sends what is left to send of `run`'s lines, as far as the socket takes
// them now; a batch that is gone takes no more, and its jobs not sent stay
// with the run, as not started.
void sendFeed(NodeRun* run);

// Ends the feed of a run that has ended.
void closeFeed(NodeRun* run);

}  // namespace cluster

#endif
