// The nodes of the Slurm allocation this program runs in, and the
// processors Slurm gave it on each, as scontrol reports them.
#ifndef CLUSTER_ALLOCATION_H
#define CLUSTER_ALLOCATION_H

#include <string>
#include <vector>

struct NodeAllocation {
    std::string name;
    std::vector<int> processors;  // Slurm's processor ids on this node, ascending
};

// Nodes that got the same processors, as `scontrol -o -d show job` writes
// them: "Nodes=n[1-2] CPU_IDs=0-6".
struct NodeGroup {
    std::string nodes;  // a Slurm host list, possibly compressed
    std::vector<int> processors;
};

// Reads a processor id list as Slurm writes it ("0-3,8,10-11") into `ids`.
// Returns false, leaving `ids` unspecified, on anything else.
bool parseIdList(const std::string& text, std::vector<int>* ids);

// Collects the node groups of one job's `scontrol -o -d show job` line, in
// the allocation's node order. Returns false when it holds none or one that
// does not parse.
bool parseNodeGroups(const std::string& line, std::vector<NodeGroup>* groups);

// Reads the nodes of job `jobId` and their processors through scontrol, in
// the allocation's order. Reports what fails on standard error and returns
// false.
bool readAllocation(const std::string& scontrol, const char* jobId, std::vector<NodeAllocation>* nodes);

#endif
