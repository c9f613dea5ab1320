#include "cluster/allocation.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cluster/child.h"

namespace {

// Reads a non-negative decimal number of at most 9 digits from `text` at
// `at`, moving `at` past it.
bool readNumber(const std::string& text, std::size_t* at, int* number) {
    std::size_t start = *at;
    int value = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - start < 9) {
        value = value * 10 + (text[*at] - '0');
        ++*at;
    }
    *number = value;
    return *at > start && (*at == text.size() || text[*at] < '0' || text[*at] > '9');
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

bool parseIdList(const std::string& text, std::vector<int>* ids) {
    ids->clear();
    std::size_t at = 0;
    for (;;) {
        int first = 0;
        if (!readNumber(text, &at, &first)) return false;
        int last = first;
        if (at < text.size() && text[at] == '-') {
            ++at;
            if (!readNumber(text, &at, &last) || last < first) return false;
        }
        for (int id = first; id <= last; ++id) ids->push_back(id);
        if (at == text.size()) return true;
        if (text[at++] != ',') return false;
    }
}

bool parseNodeGroups(const std::string& line, std::vector<NodeGroup>* groups) {
    groups->clear();
    std::istringstream words(line);
    std::string previous;
    for (std::string word; words >> word; previous = word) {
        if (word.rfind("CPU_IDs=", 0) != 0 || previous.rfind("Nodes=", 0) != 0) continue;
        NodeGroup group;
        group.nodes = previous.substr(6);
        if (group.nodes.empty() || !parseIdList(word.substr(8), &group.processors)) return false;
        groups->push_back(group);
    }
    return !groups->empty();
}

bool readAllocation(const std::string& scontrol, const char* jobId, std::vector<NodeAllocation>* nodes) {
    std::string job;
    int status = 0;
    int error = captureOutput(scontrol, {scontrol, "-o", "-d", "show", "job", jobId}, &job, &status);
    if (error != 0) {
        reportFailure("starting scontrol", error);
        return false;
    }
    std::vector<NodeGroup> groups;
    if (status != 0 || !parseNodeGroups(job, &groups)) {
        std::fprintf(stderr, "scheduler-cluster: scontrol shows no nodes with processors for job %s\n", jobId);
        return false;
    }
    for (const NodeGroup& group : groups) {
        std::string names;
        error = captureOutput(scontrol, {scontrol, "show", "hostnames", group.nodes}, &names, &status);
        if (error != 0) {
            reportFailure("starting scontrol", error);
            return false;
        }
        std::vector<std::string> lines = linesOf(names);
        if (status != 0 || lines.empty()) {
            std::fprintf(stderr, "scheduler-cluster: scontrol could not expand the node list %s\n",
                         group.nodes.c_str());
            return false;
        }
        for (const std::string& name : lines) nodes->push_back(NodeAllocation{name, group.processors});
    }
    return true;
}
