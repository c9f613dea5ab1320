/*
 * Finds which nodes a job was given and which processors on each, by running scontrol and parsing
 * its text. readAllocation asks for the job's record, parseNodeGroups picks the node lists and
 * processor ids out of it, and a second query per group turns its node list into names. Low
 * processor ids are kept as bits and higher ones only as a count. expandHostList expands such
 * lists without running a command.
 */
#include "cluster/allocation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "cluster/cluster_report.h"
#include "core/processor_limit.h"
#include "tools/child_capture.h"

namespace cluster {

namespace {

// How long one scontrol may take before it counts as failed: a controller
// that does not answer must not hold the run before it has started.
constexpr int kScontrolTimeoutMs = 30000;

// Reads a non-negative decimal number of at most 9 digits from `text` at
// `at`, moving `at` past it.
bool readNumber(const std::string& text, std::size_t* at, std::int64_t* number) {
    std::size_t start = *at;
    std::int64_t value = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - start < 9) {
        value = value * 10 + (text[*at] - '0');
        ++*at;
    }
    *number = value;
    // A digit left after nine means the number is too long, so it is refused rather than split.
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

// Runs one scontrol query; false with the failure reported, or with
// `interrupt` set.
bool askScontrol(const std::vector<std::string>& arguments, int signals, std::string* out, int* status,
                 int* interrupt) {
    tools::CaptureLimits limits = {signals, kScontrolTimeoutMs, nullptr};
    int signal = 0;
    int error = tools::captureOutput(arguments, limits, out, status, &signal, interrupt);
    // An interrupt is checked first, so that it is not reported as a failure of scontrol.
    if (*interrupt != 0) return false;
    // Success here means only that the command ran to an end; callers must still check `status`.
    return !reportCaptureFailure("scontrol", error, signal);
}

}  // namespace

int lowCount(const ProcessorIds& ids) { return __builtin_popcount(ids.low); }

std::int64_t totalCount(const ProcessorIds& ids) { return lowCount(ids) + ids.above; }

// Accepts ids and ascending ranges parted by commas. Empty text or a trailing comma fails, as a
// number must follow, and `ids` is untouched on failure. For 0-3,2-5 the second range starts
// counting at 4, giving six ids in total.
bool parseIdList(const std::string& text, ProcessorIds* ids) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    std::size_t at = 0;
    for (;;) {
        std::int64_t first = 0;
        if (!readNumber(text, &at, &first)) return false;
        std::int64_t last = first;
        if (at < text.size() && text[at] == '-') {
            ++at;
            if (!readNumber(text, &at, &last) || last < first) return false;
        }
        ranges.emplace_back(first, last);
        if (at == text.size()) break;
        if (text[at++] != ',') return false;
    }
    // Overlapping ranges are merged, so that an id named twice counts once.
    std::sort(ranges.begin(), ranges.end());
    ids->low = 0;
    ids->above = 0;
    std::int64_t counted = -1;  // every id up to this one is counted already
    for (const std::pair<std::int64_t, std::int64_t>& range : ranges) {
        std::int64_t from = std::max(range.first, counted + 1);
        // Stops at kMaxProcessorSlots, since higher ids get no bit; this also keeps a huge range
        // from looping over every id.
        for (std::int64_t id = from; id <= range.second && id < kMaxProcessorSlots; ++id) ids->low |= 1u << id;
        std::int64_t fromAbove = std::max<std::int64_t>(from, kMaxProcessorSlots);
        if (range.second >= fromAbove) ids->above += range.second - fromAbove + 1;
        // The maximum matters when a range lies inside an earlier one: after 0-9, the range 2-3
        // must not pull the mark back to 3.
        counted = std::max(counted, range.second);
    }
    return true;
}

namespace {

// Appends to `names` every name of `entry` (one host list entry, without
// top-level commas), expanding its first bracket and then the rest.
bool expandEntry(const std::string& entry, std::vector<std::string>* names) {
    // Each call replaces one bracket and recurses on the result, so r[1-2]n[08-09] becomes
    // r1n[08-09] first, and yields r1n08, r1n09, r2n08 and r2n09 in that order.
    std::size_t open = entry.find('[');
    if (open == std::string::npos) {
        if (entry.empty() || entry.find(']') != std::string::npos) return false;
        names->push_back(entry);
        return true;
    }
    std::size_t close = entry.find(']', open);
    if (close == std::string::npos) return false;
    std::string prefix = entry.substr(0, open);
    std::string rest = entry.substr(close + 1);
    // The added comma ends the last range like the others, so the loop needs no separate final
    // step.
    std::string ranges = entry.substr(open + 1, close - open - 1) + ",";
    for (std::size_t at = 0, comma; (comma = ranges.find(',', at)) != std::string::npos; at = comma + 1) {
        std::string range = ranges.substr(at, comma - at);
        std::size_t dash = range.find('-');
        std::string first = range.substr(0, dash);
        std::string last = dash == std::string::npos ? first : range.substr(dash + 1);
        if (first.empty() || last.empty() || first.find_first_not_of("0123456789") != std::string::npos ||
            last.find_first_not_of("0123456789") != std::string::npos || first.size() > 9 || last.size() > 9) {
            return false;
        }
        // At most nine digits were let through above, so stol can neither overflow nor throw.
        long from = std::stol(first);
        long to = std::stol(last);
        // Limits a single range, not the product of several brackets.
        if (to < from || to - from > 100000) return false;
        for (long number = from; number <= to; ++number) {
            std::string digits = std::to_string(number);
            // Pads to the width of the first number: 08-10 gives 08, 09, 10, while 8-10 gives 8,
            // 9, 10.
            if (digits.size() < first.size()) digits.insert(0, first.size() - digits.size(), '0');
            if (!expandEntry(prefix + digits + rest, names)) return false;
        }
    }
    return true;
}

}  // namespace

// Splits at commas outside brackets and expands each entry. An empty entry fails, so an empty list
// does too. After a failure `names` may hold the entries expanded before it.
bool expandHostList(const std::string& list, std::vector<std::string>* names) {
    names->clear();
    std::size_t depth = 0;
    std::string entry;
    // The added comma flushes the last entry. Inside an unclosed bracket it joins the entry
    // instead, and the depth check at the end refuses the list.
    for (char c : list + ",") {
        if (c == ',' && depth == 0) {
            if (!expandEntry(entry, names)) return false;
            entry.clear();
            continue;
        }
        if (c == '[') ++depth;
        if (c == ']') {
            if (depth == 0) return false;
            --depth;
        }
        entry += c;
    }
    return depth == 0;
}

// A group is a Nodes= word directly followed by a CPU_IDs= word; other words are skipped. False
// with `malformed` empty means no group was found, otherwise it holds the pair that did not parse.
bool parseNodeGroups(const std::string& line, std::vector<NodeGroup>* groups, std::string* malformed) {
    groups->clear();
    if (malformed != nullptr) malformed->clear();
    std::istringstream words(line);
    std::string previous;
    for (std::string word; words >> word; previous = word) {
        if (word.rfind("CPU_IDs=", 0) != 0 || previous.rfind("Nodes=", 0) != 0) continue;
        NodeGroup group;
        group.nodes = previous.substr(6);
        if (group.nodes.empty() || !parseIdList(word.substr(8), &group.processors)) {
            if (malformed != nullptr) *malformed = previous + " " + word;
            return false;
        }
        groups->push_back(group);
    }
    return !groups->empty();
}

// Appends to `nodes` without clearing it, so a failure in a later group leaves the earlier groups'
// nodes there.
bool readAllocation(const std::string& scontrol, const char* jobId, int signals,
                    std::vector<NodeAllocation>* nodes, int* interrupt) {
    *interrupt = 0;
    std::string job;
    int status = 0;
    // Asks for the detailed record, which lists processor ids per node, on one line.
    if (!askScontrol({scontrol, "-o", "-d", "show", "job", jobId}, signals, &job, &status, interrupt)) {
        return false;
    }
    std::vector<NodeGroup> groups;
    std::string malformed;
    // A failed status skips the parse and leaves `malformed` empty, which selects the second
    // message below.
    if (status != 0 || !parseNodeGroups(job, &groups, &malformed)) {
        if (!malformed.empty()) {
            std::fprintf(stderr, "scheduler-cluster: scontrol shows processors for job %s that do not parse: %s\n",
                         jobId, malformed.c_str());
        } else {
            std::fprintf(stderr, "scheduler-cluster: scontrol shows no nodes with processors for job %s\n", jobId);
        }
        return false;
    }
    for (const NodeGroup& group : groups) {
        std::string names;
        if (!askScontrol({scontrol, "show", "hostnames", group.nodes}, signals, &names, &status, interrupt)) {
            return false;
        }
        std::vector<std::string> lines = linesOf(names);
        if (status != 0 || lines.empty()) {
            std::fprintf(stderr, "scheduler-cluster: scontrol could not expand the node list %s\n",
                         group.nodes.c_str());
            return false;
        }
        // The ids apply to each node of the group: n[1-2] with 0-3 gives n1 and n2 four processors
        // each.
        for (const std::string& name : lines) nodes->push_back(NodeAllocation{name, group.processors});
    }
    return true;
}

}  // namespace cluster
