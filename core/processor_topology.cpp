/*
 * Turns the kernel's small text files into group numbers for each processor, then picks a job's
 * processors by searching those groups from the narrowest to the widest. readTopologyFolder or
 * placesByNumber fills the places, and chooseProcessors reads them beside a list of free flags. It
 * changes neither, so the caller has to clear the flags of what it was given before choosing
 * again. Its answer is indexes into the places, whereas formatProcessorList takes processor
 * numbers.
 */
#include "core/processor_topology.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The NUMA nodes looked for: node0 to node63 of the node folder.
constexpr int kMostNodes = 64;

// The caches looked for under each processor: index0 to index9.
constexpr int kMostCaches = 10;

// The first line of a small file, without its line end; false when the file
// cannot be opened or read.
bool readFirstLine(const std::string& path, std::string* line) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    char buffer[4096];
    // An empty file gives fgets nothing and so counts as unreadable.
    bool read = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    if (!read) return false;
    *line = buffer;
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return true;
}

bool readNumber(const std::string& text, int* value) {
    // Nine digits at most keep the value within an int, so atoi cannot overflow; signs and blanks
    // are refused below.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    *value = std::atoi(text.c_str());
    return true;
}

// The lowest processor of the list in file `path`, or -1 when there is none.
int lowestListed(const std::string& path) {
    std::string text;
    std::vector<int> listed;
    if (!readFirstLine(path, &text) || !readProcessorList(text, &listed) || listed.empty()) return -1;
    // Processors that share a list get the same number from it: "4,12" gives 4 for both, which is
    // what makes the number a group's name.
    return *std::min_element(listed.begin(), listed.end());
}

// The last-level cache of processor folder `folder`: the lowest processor
// sharing the highest level of cache that holds data.
int lastCache(const std::string& folder) {
    int best = -1;
    int bestLevel = 0;
    for (int index = 0; index < kMostCaches; ++index) {
        std::string cache = folder + "/cache/index" + std::to_string(index);
        std::string text;
        int level = 0;
        if (!readFirstLine(cache + "/level", &text) || !readNumber(text, &level)) continue;
        if (readFirstLine(cache + "/type", &text) && text == "Instruction") continue;
        int lowest = lowestListed(cache + "/shared_cpu_list");
        // A cache counts only when its sharing list can be read. On equal levels the earlier index
        // stays.
        if (lowest >= 0 && level > bestLevel) {
            best = lowest;
            bestLevel = level;
        }
    }
    return best;
}

// The number of the group that holds `place` at `level`. An unknown group becomes -1 - processor,
// so processor 0 gives -1 and processor 5 gives -6: these differ from each other and from every
// real group, which is 0 or more. Returning the bare -1 would join all the unknown ones into one
// group.
int domainOf(const ProcessorPlace& place, int level) {
    switch (level) {
    case 0: return place.cache < 0 ? -1 - place.processor : place.cache;
    case 1: return place.package < 0 ? -1 - place.processor : place.package;
    case 2: return place.node < 0 ? -1 - place.processor : place.node;
    default: return 0;  // the whole set
    }
}

// Whether every processor of `i`'s core is free: a core with one thread
// busy is shared with that thread's job.
bool onIdleCore(const std::vector<ProcessorPlace>& places, const std::vector<char>& isFree, std::size_t i) {
    if (!isFree[i]) return false;
    if (places[i].core < 0) return true;
    for (std::size_t j = 0; j < places.size(); ++j) {
        if (places[j].core == places[i].core && !isFree[j]) return false;
    }
    return true;
}

}  // namespace

bool readProcessorList(const std::string& text, std::vector<int>* processors) {
    processors->clear();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t comma = text.find(',', at);
        std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        std::size_t dash = item.find('-');
        int low = 0;
        int high = 0;
        if (dash == std::string::npos) {
            if (!readNumber(item, &low)) return false;
            high = low;
        } else if (!readNumber(item.substr(0, dash), &low) || !readNumber(item.substr(dash + 1), &high) ||
                   high < low || high - low > 65536) {
            // On false, *processors may already hold the items before the bad one. The limit on a
            // range bounds how many numbers one item can add.
            return false;
        }
        for (int n = low; n <= high; ++n) processors->push_back(n);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return !processors->empty();
}

std::string formatProcessorList(const int* processors, int count) {
    std::string text;
    for (int i = 0; i < count;) {
        int j = i;
        while (j + 1 < count && processors[j + 1] == processors[j] + 1) ++j;
        if (!text.empty()) text.push_back(',');
        text += std::to_string(processors[i]);
        // For 0 1 2 3 8 10 11, the first run has j - i = 3 and becomes "0-3", while 10 and 11 have
        // j - i = 1 and stay "10,11".
        if (j - i >= 2) {
            text += "-" + std::to_string(processors[j]);
        } else if (j > i) {
            text += "," + std::to_string(processors[j]);
        }
        i = j + 1;
    }
    return text;
}

std::vector<ProcessorPlace> placesByNumber(const std::vector<int>& processors) {
    std::vector<ProcessorPlace> places(processors.size());
    for (std::size_t i = 0; i < processors.size(); ++i) places[i].processor = processors[i];
    return places;
}

bool readTopologyFolder(const std::string& root, const std::vector<int>& processors,
                        std::vector<ProcessorPlace>* places, std::string* why) {
    places->assign(processors.size(), ProcessorPlace());
    for (std::size_t i = 0; i < processors.size(); ++i) {
        ProcessorPlace& place = (*places)[i];
        place.processor = processors[i];
        std::string folder = root + "/cpu" + std::to_string(processors[i]);
        std::string text;
        place.core = lowestListed(folder + "/topology/thread_siblings_list");
        // Both files list the hardware threads of one core, under the two names that Linux gives
        // them; the second is tried only when the first yields nothing.
        if (place.core < 0) place.core = lowestListed(folder + "/topology/core_cpus_list");
        if (place.core < 0 || !readFirstLine(folder + "/topology/physical_package_id", &text) ||
            !readNumber(text, &place.package)) {
            *why = folder + "/topology could not be read";
            return false;
        }
        place.cache = lastCache(folder);
    }
    for (int node = 0; node < kMostNodes; ++node) {
        std::string text;
        std::vector<int> listed;
        std::string path = root + "/../node/node" + std::to_string(node) + "/cpulist";
        // A number without a folder is skipped rather than ending the search, since node numbers
        // may have gaps.
        if (!readFirstLine(path, &text) || !readProcessorList(text, &listed)) continue;
        for (ProcessorPlace& place : *places) {
            // The group's name here is the node's own number, not its lowest processor. That is
            // enough for chooseProcessors, which compares nodes only for equality.
            if (std::find(listed.begin(), listed.end(), place.processor) != listed.end()) place.node = node;
        }
    }
    return true;
}

bool chooseProcessors(const std::vector<ProcessorPlace>& places, const std::vector<char>& isFree, int count,
                      int* chosen) {
    std::size_t n = places.size();
    if (count == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            if (isFree[i]) {
                chosen[0] = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }
    std::vector<char> idle(n);
    for (std::size_t i = 0; i < n; ++i) idle[i] = onIdleCore(places, isFree, i);
    // Pass 0 takes idle cores only; pass 1 any free processor, idle cores
    // first. Each pass tries the smallest group first: one cache, one
    // package, one node, then the whole set.
    for (int pass = 0; pass < 2; ++pass) {
        // All four levels are tried for idle cores before any shared core is considered, so idle
        // cores in two packages win over busy cores within one cache.
        for (int level = 0; level < 4; ++level) {
            for (std::size_t first = 0; first < n; ++first) {
                int domain = domainOf(places[first], level);
                bool seenBefore = false;
                // Each group is examined once, at its first member, even when that member is busy.
                // No earlier entry belongs to it, so collecting from `first` onwards misses none.
                for (std::size_t j = 0; j < first && !seenBefore; ++j) seenBefore = domainOf(places[j], level) == domain;
                if (seenBefore) continue;
                // Idle cores whole, lowest core first, then the rest by number.
                std::vector<std::pair<long long, int>> candidates;
                for (std::size_t j = first; j < n; ++j) {
                    if (domainOf(places[j], level) != domain || !isFree[j] || (pass == 0 && !idle[j])) continue;
                    long long core = places[j].core < 0 ? places[j].processor : places[j].core;
                    // Idle entries sort by core and the others after them, as 2^40 exceeds any
                    // core number read here. The index in the low 16 bits breaks ties and keeps a
                    // core's threads together. With processors 0, 1, 4, 5 all free and cores {0,4}
                    // and {1,5}, the keys are 0, 65537, 2 and 65539, so a job of two gets indexes
                    // 0 and 2: processors 0 and 4, one whole core.
                    long long rank = idle[j] ? core : (1LL << 40) + places[j].processor;
                    candidates.push_back({rank * 65536 + static_cast<long long>(j), static_cast<int>(j)});
                }
                if (static_cast<int>(candidates.size()) < count) continue;
                std::sort(candidates.begin(), candidates.end());
                for (int k = 0; k < count; ++k) chosen[k] = candidates[static_cast<std::size_t>(k)].second;
                // The picks are in core order until here; callers are promised ascending indexes.
                std::sort(chosen, chosen + count);
                return true;
            }
        }
    }
    // Reached only when too few are free, as the last level of pass 1 takes every free processor
    // as a candidate.
    return false;
}
