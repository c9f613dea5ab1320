#include "cluster/slurm_watch.h"

#include <cerrno>
#include <csignal>
#include <sstream>
#include <unistd.h>

#include "cluster/allocation.h"
#include "cluster/node_runs.h"

namespace cluster {

namespace {

// A controller slower than this counts as not answering this time; the next
// check comes a few seconds later.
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

bool ask(SlurmCheck* check, CheckQuestion question, const std::string& path,
         const std::vector<std::string>& arguments) {
    check->out.clear();
    check->err.clear();
    if (path.empty()) return false;
    std::vector<const char*> argv = tools::argumentsOf(arguments);
    tools::ChildStart start;
    start.arguments = argv.data();
    start.input = tools::CHILD_INPUT_NULL;
    start.errorPiped = true;
    start.binding = tools::CHILD_OWN_GROUP;
    if (tools::startChild(start, &check->query).code != 0) return false;
    check->question = question;
    check->deadline = tools::nowMs() + kQueryTimeoutMs;
    return true;
}

// The id Slurm lists for the step named `name`, or "".
std::string listedId(const std::vector<std::string>& steps, const std::string& name) {
    for (std::size_t k = 0; k + 1 < steps.size(); k += 2) {
        if (steps[k + 1] == name) return steps[k];
    }
    return "";
}

// Counts each run's miss or sighting from the steps squeue listed and, when
// `asked`, the steps sstat found on their nodes (`found`) among `onNodes`.
void countMisses(const SlurmCheck& check, bool asked, const std::vector<std::string>& found,
                 std::vector<NodeRun>* runs) {
    std::vector<std::string> askedIds = wordsOf(check.onNodes);
    for (NodeRun& run : *runs) {
        if (run.child.process <= 0 || run.stage > 0) continue;
        // Slurm takes a node it holds failed out of a --no-kill allocation,
        // for good: its step's output cannot come any more.
        if (!check.nodes.empty() && !contains(check.nodes, run.name)) {
            run.nodeLeft = true;
            run.missed = 2;
            continue;
        }
        std::string id = listedId(check.steps, run.stepName);
        if (!id.empty()) run.stepId = id;
        if (run.stepId.empty()) continue;
        bool onNode = !asked || !contains(askedIds, run.stepId) || contains(found, run.stepId);
        run.missed = !id.empty() && onNode ? 0 : run.missed + 1;
    }
}

// The steps to ask sstat about: those listed whose scheduler has written,
// so that they have reached their nodes.
std::string stepsToAsk(const SlurmCheck& check, const std::vector<NodeRun>& runs) {
    std::string ids;
    for (const NodeRun& run : runs) {
        if (run.child.process <= 0 || run.stage > 0 || !run.outputSeen) continue;
        std::string id = listedId(check.steps, run.stepName);
        if (!id.empty()) ids += (ids.empty() ? "" : " ") + id;
    }
    return ids;
}

std::string commaList(const std::string& ids) {
    std::string list;
    for (const std::string& id : wordsOf(ids)) list += (list.empty() ? "" : ",") + id;
    return list;
}

}  // namespace

AllocationState askAllocation(const SlurmWatch& watch, int signals, int* interrupt) {
    *interrupt = 0;
    if (watch.squeue.empty()) return ALLOCATION_UNKNOWN;
    std::string out;
    std::string err;
    int status = 0;
    int signal = 0;
    tools::CaptureLimits limits = {signals, kQueryTimeoutMs, &err};
    int error = tools::captureOutput({watch.squeue, "-h", "-j", watch.jobId, "-o", "%T"}, limits, &out, &status,
                                     &signal, interrupt);
    if (error != 0 || signal != 0 || *interrupt != 0) return ALLOCATION_UNKNOWN;
    return allocationStateOf(out, err, status);
}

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

std::vector<DownNode> downNodesOf(const std::string& out) {
    std::vector<DownNode> down;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> words = wordsOf(line);
        if (words.size() != 2) continue;
        const std::string& state = words[1];
        bool failed = state.rfind("down", 0) == 0 || state.rfind("fail", 0) == 0 || state.back() == '*';
        // A node in two partitions is listed once for each.
        bool listed = false;
        for (const DownNode& node : down) listed = listed || node.name == words[0];
        if (failed && !listed) down.push_back(DownNode{words[0], state});
    }
    return down;
}

std::vector<DownNode> askDownNodes(const SlurmWatch& watch, const std::vector<std::string>& nodes, int signals,
                                   int* interrupt) {
    *interrupt = 0;
    std::string list;
    for (const std::string& node : nodes) list += (list.empty() ? "" : ",") + node;
    if (watch.sinfo.empty() || list.empty()) return {};
    std::string out;
    std::string err;
    int status = 0;
    int signal = 0;
    tools::CaptureLimits limits = {signals, kQueryTimeoutMs, &err};
    int error = tools::captureOutput({watch.sinfo, "-h", "-N", "-n", list, "-o", "%N %t"}, limits, &out, &status,
                                     &signal, interrupt);
    if (error != 0 || signal != 0 || status != 0 || *interrupt != 0) return {};
    return downNodesOf(out);
}

void startCheck(const SlurmWatch& watch, SlurmCheck* check) {
    check->question = CHECK_IDLE;
    check->state = ALLOCATION_UNKNOWN;
    check->nodes.clear();
    ask(check, CHECK_JOB, watch.squeue, {watch.squeue, "-h", "-j", watch.jobId, "-o", "%T %N"});
}

void readQuery(SlurmCheck* check, tools::ChildStream stream) {
    char buffer[4096];
    std::size_t got = 0;
    report::Failure error = tools::readChild(&check->query, stream, buffer, sizeof buffer, &got);
    bool taken = error.code == 0 && got > 0;
    if (taken && check->out.size() + check->err.size() + got <= tools::kMaxAnswerBytes) {
        (stream == tools::CHILD_ERROR ? check->err : check->out).append(buffer, got);
        return;
    }
    // Past the bound the answer counts as none (see advanceCheck): both
    // pipes are closed and the question is ended there. At the stream's
    // end, or on a read error, which no later read would cure, this one is.
    if (taken) {
        check->overflowed = true;
        tools::closeChildStream(&check->query, stream == tools::CHILD_ERROR ? tools::CHILD_OUTPUT : tools::CHILD_ERROR);
    }
    tools::closeChildStream(&check->query, stream);
}

bool advanceCheck(const SlurmWatch& watch, SlurmCheck* check, std::vector<NodeRun>* runs, long long now) {
    bool ended = check->query.output == tools::kNoEnd && check->query.error == tools::kNoEnd;
    if (!ended && now < check->deadline) return false;
    if (check->overflowed) {
        ended = false;
        check->overflowed = false;
    }
    // A question that is not waited for any longer only reads: ending it
    // outright loses nothing.
    if (!ended) tools::signalChild(check->query, SIGKILL);
    int status = 0;
    tools::finishChild(&check->query, &status, nullptr);
    bool answered = ended && status == 0;
    CheckQuestion question = check->question;
    check->question = CHECK_IDLE;
    if (question == CHECK_JOB) {
        check->state = ended ? allocationStateOf(check->out, check->err, status) : ALLOCATION_UNKNOWN;
        if (check->state != ALLOCATION_RUNNING) return true;
        std::vector<std::string> words = wordsOf(check->out);
        if (words.size() < 2 || !expandHostList(words[1], &check->nodes)) check->nodes.clear();
        return !ask(check, CHECK_STEPS, watch.squeue,
                    {watch.squeue, "-h", "-s", "-j", watch.jobId, "-o", "%i %j"});
    }
    if (question == CHECK_STEPS) {
        // Without squeue's answer nothing is counted this time.
        if (!answered) return true;
        check->steps = wordsOf(check->out);
        check->onNodes = stepsToAsk(*check, *runs);
        if (check->onNodes.empty() ||
            !ask(check, CHECK_ON_NODES, watch.sstat,
                 {watch.sstat, "-n", "-p", "-j", commaList(check->onNodes), "-o", "JobID"})) {
            countMisses(*check, false, {}, runs);
            return true;
        }
        return false;
    }
    // Only a clean answer of sstat counts: a node whose slurmstepd is gone
    // answers with nothing at all, while a step that sstat cannot find, or an
    // sstat that does not work here, says so on standard error.
    bool clean = answered && check->err.empty();
    std::vector<std::string> found;
    for (const std::string& line : wordsOf(check->out)) found.push_back(line.substr(0, line.find('|')));
    countMisses(*check, clean, found, runs);
    return true;
}

void stopCheck(SlurmCheck* check) {
    if (check->query.process > 0) {
        tools::signalChild(check->query, SIGKILL);
        int status = 0;
        tools::finishChild(&check->query, &status, nullptr);
    }
    check->question = CHECK_IDLE;
}

}  // namespace cluster
