// Which node of several runs each job of a batch: the dispatcher's own list
// scheduling stretched over the slots of all the nodes.
#ifndef CORE_NODE_SPLIT_H
#define CORE_NODE_SPLIT_H

#include <cstdint>

// Gives each of `jobs`, taken in the order given (the policy's order), to a
// node: the slots of all nodes are numbered node by node (node 0's first), and
// the jobs are planned on them as the dispatcher runs a list, so each job
// goes to the node whose earliest slot falls free first. A tie goes to the
// slot that has taken the fewest jobs, then to the lowest node and its
// lowest slot: zero-second jobs, which free no slot later than they found
// it, spread over every slot rather than all going to the first. Each job
// starts when planJobs plans it on all the slots together. Node n has `slotCounts[n]` slots (0
// for a node that runs nothing). Entry i of `nodeOfJob` receives job i's
// node; with no slot on any node, every entry gets -1. Each node's jobs, kept
// in the order given, are the list its own scheduler runs: with one node it
// is the whole list.
void splitJobs(const std::int64_t* jobs, int jobCount, const int* slotCounts, int nodeCount,
               int* nodeOfJob);

// The same for jobs of several processors, job i holding `widths[i]` slots
// of one node at once: it goes to a node of at least that many slots, the
// one where that many fall free first (its slots taken in the order above,
// the last of them deciding between nodes), and holds all of them from when
// the last falls free. A job wider than every node gets -1. With every
// width 1 it gives splitJobs' answer exactly; splitJobs stays the one the
// cluster runs then, for it takes a heap of every slot rather than a look
// at each node for each job.
void splitWideJobs(const std::int64_t* jobs, const int* widths, int jobCount, const int* slotCounts, int nodeCount,
                   int* nodeOfJob);

#endif
