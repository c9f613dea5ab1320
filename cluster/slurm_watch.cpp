#include "cluster/slurm_watch.h"

#include <sstream>

#include "cluster/child.h"
#include "cluster/node_runs.h"

namespace {

// A controller slower than this counts as not answering this time; the next
// question comes a few seconds later.
constexpr int kQueryTimeoutMs = 5000;

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool contains(const std::vector<std::string>& words, const std::string& word) {
    for (const std::string& each : words) {
        if (each == word) return true;
    }
    return false;
}

// The steps Slurm lists for the job, as "id name" pairs; false when
// squeue did not answer.
bool listSteps(const SlurmWatch& watch, int signals, std::vector<std::string>* words, int* interrupt) {
    std::string out;
    std::string err;
    int status = 0;
    CaptureLimits limits = {signals, kQueryTimeoutMs, &err};
    int error = captureOutput(watch.squeue, {watch.squeue, "-h", "-s", "-j", watch.jobId, "-o", "%i %j"}, limits,
                              &out, &status, interrupt);
    if (error != 0 || status != 0 || *interrupt != 0) return false;
    *words = wordsOf(out);
    return true;
}

// The steps among `ids` that sstat finds running on their nodes; false when
// it did not answer cleanly. sstat asks each step's node.
bool runningOnNodes(const SlurmWatch& watch, const std::string& ids, int signals, std::vector<std::string>* found,
                    int* interrupt) {
    std::string out;
    std::string err;
    int status = 0;
    CaptureLimits limits = {signals, kQueryTimeoutMs, &err};
    int error = captureOutput(watch.sstat, {watch.sstat, "-n", "-p", "-j", ids, "-o", "JobID"}, limits, &out,
                              &status, interrupt);
    // Only a clean answer counts: a node whose slurmstepd is gone answers
    // with nothing at all, while a step that sstat cannot find, or an sstat
    // that does not work here, says so on standard error.
    if (error != 0 || status != 0 || *interrupt != 0 || !err.empty()) return false;
    for (std::string& line : wordsOf(out)) found->push_back(line.substr(0, line.find('|')));
    return true;
}

}  // namespace

AllocationState allocationStateOf(const std::string& out, const std::string& err, int status) {
    std::vector<std::string> words = wordsOf(out);
    if (status != 0) {
        // A job the controller no longer knows has long ended.
        return err.find("Invalid job id") != std::string::npos ? ALLOCATION_ENDED : ALLOCATION_UNKNOWN;
    }
    if (words.empty()) return ALLOCATION_ENDED;
    const std::string& state = words[0];
    if (state == "RUNNING" || state == "SUSPENDED" || state == "CONFIGURING") return ALLOCATION_RUNNING;
    return ALLOCATION_ENDED;
}

AllocationState askAllocation(const SlurmWatch& watch, int signals, int* interrupt) {
    *interrupt = 0;
    if (watch.squeue.empty()) return ALLOCATION_UNKNOWN;
    std::string out;
    std::string err;
    int status = 0;
    CaptureLimits limits = {signals, kQueryTimeoutMs, &err};
    int error =
        captureOutput(watch.squeue, {watch.squeue, "-h", "-j", watch.jobId, "-o", "%T"}, limits, &out, &status,
                      interrupt);
    if (error != 0 || *interrupt != 0) return ALLOCATION_UNKNOWN;
    return allocationStateOf(out, err, status);
}

AllocationState checkSlurm(const SlurmWatch& watch, std::vector<NodeRun>* runs, int signals, int* interrupt) {
    AllocationState state = askAllocation(watch, signals, interrupt);
    if (state != ALLOCATION_RUNNING) return state;

    std::vector<std::string> steps;
    if (!listSteps(watch, signals, &steps, interrupt)) return state;
    std::vector<bool> listed(runs->size(), false);
    std::string onNodes;  // the steps to ask sstat about
    for (std::size_t r = 0; r < runs->size(); ++r) {
        NodeRun& run = (*runs)[r];
        if (run.child.pid <= 0 || run.stage > 0) continue;
        for (std::size_t k = 0; k + 1 < steps.size(); k += 2) {
            if (steps[k + 1] != run.stepName) continue;
            listed[r] = true;
            run.stepId = steps[k];
        }
        // Before its scheduler's first line the step may still be on its
        // way to its node.
        if (listed[r] && run.outputSeen && !watch.sstat.empty()) {
            onNodes += (onNodes.empty() ? "" : ",") + run.stepId;
        }
    }
    std::vector<std::string> found;
    // Without sstat's answer, only what squeue said counts this time.
    bool asked = !onNodes.empty() && runningOnNodes(watch, onNodes, signals, &found, interrupt);
    for (std::size_t r = 0; r < runs->size(); ++r) {
        NodeRun& run = (*runs)[r];
        if (run.child.pid <= 0 || run.stage > 0 || run.stepId.empty()) continue;
        bool running = listed[r] && (!asked || !run.outputSeen || contains(found, run.stepId));
        run.missed = running ? 0 : run.missed + 1;
    }
    return state;
}
