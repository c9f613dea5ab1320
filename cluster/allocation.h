// The nodes of the Slurm allocation this program runs in, and the
// processors Slurm gave it on each, as scontrol reports them.
#ifndef CLUSTER_ALLOCATION_H
#define CLUSTER_ALLOCATION_H

#include <cstdint>
#include <string>
#include <vector>

namespace cluster {

// A set of Slurm processor ids in the room of what the scheduler can use:
// those among 0 to 15 one by one, the rest only counted, so that a range
// such as 0-999999999 costs nothing to hold.
struct ProcessorIds {
    std::uint32_t low;   // bit k set: processor k is in the set, for k from 0 to 15
    std::int64_t above;  // how many distinct ids above 15 are in the set
};

int lowCount(const ProcessorIds& ids);
std::int64_t totalCount(const ProcessorIds& ids);

struct NodeAllocation {
    std::string name;
    ProcessorIds processors;
};

// Nodes that got the same processors, as `scontrol -o -d show job` writes
// them: "Nodes=n[1-2] CPU_IDs=0-6".
struct NodeGroup {
    std::string nodes;  // a Slurm host list, possibly compressed
    ProcessorIds processors;
};

// Reads a processor id list as Slurm writes it ("0-3,8,10-11") into `ids`,
// each id counted once however often the list names it. Returns false,
// leaving `ids` unspecified, on anything else. Its memory grows with the
// length of the text, never with the size of a range.
bool parseIdList(const std::string& text, ProcessorIds* ids);

// The host names of a Slurm host list ("n[1-3,5],gpu07"), in its order: each
// bracket's ranges and single numbers, zero-padded to their width as Slurm
// writes them. Returns false, leaving `names` unspecified, on a list that
// does not parse.
bool expandHostList(const std::string& list, std::vector<std::string>* names);

// Collects the node groups of one job's `scontrol -o -d show job` line, in
// the allocation's node order. Returns false when it holds none, or one that
// does not parse; then `malformed` (when not null) gets the word that does
// not parse, or stays empty when there was no group at all.
bool parseNodeGroups(const std::string& line, std::vector<NodeGroup>* groups, std::string* malformed);

// Reads the nodes of job `jobId` and their processors through scontrol, in
// the allocation's order, acting on an interrupt that arrives on `signals`
// meanwhile: scontrol is then ended and `interrupt` gets the signal. Reports
// what fails on standard error, in one line, and returns false.
bool readAllocation(const std::string& scontrol, const char* jobId, int signals,
                    std::vector<NodeAllocation>* nodes, int* interrupt);

}  // namespace cluster

#endif
