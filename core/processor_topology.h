// Where each processor of the batch's set sits in the machine (its core,
// the last cache it shares, its package and its memory node), and the choice
// of the processors a job of K gets among the free ones. Read on Linux from a
// folder laid out as /sys/devices/system/cpu, so that a test can give the
// reader a machine of its own; on Windows the platform fills the same places.
#ifndef CORE_PROCESSOR_TOPOLOGY_H
#define CORE_PROCESSOR_TOPOLOGY_H

#include <string>
#include <vector>

// Each field names a group by the lowest processor in it, so that equal
// numbers mean the same group and the lowest group comes first; -1 where
// the machine does not say, which groups the processor with no other.
struct ProcessorPlace {
    int processor = 0;
    int core = -1;     // the processors that are hardware threads of one core
    int cache = -1;    // the processors that share the last-level cache
    int package = -1;  // one socket
    int node = -1;     // one NUMA node
};

// Reads the places of `processors` from `root` (a folder laid out as
// /sys/devices/system/cpu; the NUMA nodes from its sibling node/). False,
// with `why` saying what could not be read, when a processor's core or
// package is missing; a missing cache or node leaves that field -1.
bool readTopologyFolder(const std::string& root, const std::vector<int>& processors,
                        std::vector<ProcessorPlace>* places, std::string* why);

// Places by number alone, each processor a core, cache and package of its
// own: the choice then goes by number.
std::vector<ProcessorPlace> placesByNumber(const std::vector<int>& processors);

// Parses a list as the kernel writes it ("0-3,8,10-11"); false when it is
// not one.
bool readProcessorList(const std::string& text, std::vector<int>* processors);

// A set as `taskset -c` writes it: ascending, runs of three or more joined
// ("0-3,8,10,11" for 0 1 2 3 8 10 11).
std::string formatProcessorList(const int* processors, int count);

// Chooses `count` of the free entries of `places` (`isFree` beside it, one
// flag an entry), writing their indexes to `chosen`, ascending; false when
// fewer are free. One processor is the lowest free. More are taken from
// cores none of whose threads is busy before threads of cores in use, then
// within one last-level cache, then one package, then one NUMA node, and
// the lowest on a tie, so that a run chooses the same sets each time.
bool chooseProcessors(const std::vector<ProcessorPlace>& places, const std::vector<char>& isFree, int count,
                      int* chosen);

#endif
