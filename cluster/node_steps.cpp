#include "cluster/node_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "cluster/allocation.h"
#include "cluster/batch_records.h"
#include "cluster/held_output.h"
#include "cluster/node_feed.h"
#include "core/dispatch_model.h"
#include "core/node_records.h"
#include "core/processor_limit.h"
#include "core/run_rules.h"
#include "tools/child.h"

namespace cluster {

namespace {

// The scheduler only uses processors 0 to 15.
constexpr int kMaxSchedulerProcessor = kMaxProcessorSlots - 1;
// The most jobs a node's batch is taken to run at once before it says.
constexpr std::int64_t kMostBatchSlots = 1 << 20;

// The most processors a job of `node`'s share may have: the run's widest
// job, or the node's processors where the node is smaller (it gets no job
// wider than itself).
int widestOnNode(const Cluster& cluster, const NodeState& node) {
    return cluster.widest < node.slots ? cluster.widest : node.slots;
}

// The processors a step asks Slurm for. A list given whole asks for as many
// as it can use at once, a job of K counting K, so that another run in the
// same allocation gets the rest of the node and is not held waiting for
// it. A fed share grows as processors fall free and asks for all of them.
std::int64_t stepProcessors(const Cluster& cluster, const NodeState& node, const std::vector<NodeJob>& jobs) {
    std::int64_t all = totalCount(node.allocation.processors);
    if (cluster.fed) return all;
    std::int64_t used = 0;
    for (const NodeJob& job : jobs) used += job.cpus;
    return used < 1 ? 1 : used < all ? used : all;
}

// srun's command line for running `jobs` on `node`, as a step named
// `stepName`. Every option that srun could otherwise take from the
// allocation's environment is given.
std::vector<std::string> srunCommand(const Cluster& cluster, const NodeState& node, const std::string& stepName,
                                     const std::vector<NodeJob>& jobs) {
    std::vector<std::string> command = {
        cluster.srun, "--nodes=1", "--ntasks=1", "--ntasks-per-node=1", "--nodelist=" + node.allocation.name,
        "--cpus-per-task=" + std::to_string(stepProcessors(cluster, node, jobs)), "--job-name=" + stepName,
        "--disable-status", "--quiet"};
    // A further step starts only once the node's step before it has ended,
    // so it never shares a processor with one of this run. It overlaps all
    // the same: once Slurm has taken a failed node out of the allocation, it
    // creates no step that asks for processors of its own (the job's record
    // of its cores is lost in the resizing) and the step would wait for
    // ever.
    if (node.steps > 1) command.push_back("--overlap");
    if (cluster.commands.empty()) {
        command.push_back(cluster.scheduler);
        command.push_back(std::to_string(cluster.scheduleType));
        for (const NodeJob& job : jobs) command.push_back(std::to_string(job.milliseconds / 1000));
        return command;
    }
    // The batch reads its share from standard input.
    const ClusterRequest& request = *cluster.request;
    command.push_back(cluster.batch);
    if (request.noShell) command.push_back("--no-shell");
    if (!request.contain.empty()) command.push_back(request.contain);
    if (request.timeout.milliseconds > 0) command.push_back("--timeout=" + secondsText(request.timeout.milliseconds));
    if (request.timeout.percent > 0) command.push_back("--timeout=" + std::to_string(request.timeout.percent) + "%");
    if (!request.resultsFolder.empty()) command.push_back("--results=" + request.resultsFolder);
    // A batch fed its jobs cannot know them ahead: a default of more than
    // one processor makes it dispatch sets of processors from its start.
    // Every line of its share names its own, so the default is never taken.
    int widest = widestOnNode(cluster, node);
    if (widest > 1) command.push_back("--cpus=" + std::to_string(widest));
    // A node's batch tries its failed jobs again itself, each on its next
    // free processor, and says which end is a job's last.
    if (request.retries > 0) command.push_back("--retries=" + std::to_string(request.retries));
    // The batch holds its jobs' output and passes it on as records, which
    // the login host keeps whole across the nodes.
    if (cluster.relay.heldOutput != OUTPUT_AS_IS) command.push_back(heldOutputOption(cluster.relay.heldOutput));
    if (request.tag) command.push_back("--tag");
    command.push_back(std::to_string(cluster.scheduleType));
    command.push_back("-");
    return command;
}

// A node's share of the commands as the standard input of its batch: a
// file in memory, which srun reads to its end at its own pace. Returns the
// descriptor, or -1 with `*error` set.
int shareInput(const Cluster& cluster, const NodeRun& run, int* error) {
    const std::vector<NodeJob>& jobs = run.jobs;
    int fd = memfd_create("scheduler-cluster-share", MFD_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    std::string text;
    for (const NodeJob& job : jobs) {
        ::BatchJob sent = cluster.commands[static_cast<std::size_t>(job.position - 1)];
        sent.estimate = job.milliseconds;
        sent.cpus = run.namesCpus ? job.cpus : 0;
        text += shareLine(sent);
    }
    for (std::size_t at = 0; at < text.size();) {
        ssize_t wrote = write(fd, text.data() + at, text.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            *error = wrote < 0 ? errno : EIO;
            close(fd);
            return -1;
        }
        at += static_cast<std::size_t>(wrote);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        *error = errno;
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void countSlots(Cluster* cluster) {
    for (NodeState& node : cluster->nodes) {
        std::int64_t all = totalCount(node.allocation.processors);
        node.slots = cluster->commands.empty() ? lowCount(node.allocation.processors)
                                               : static_cast<int>(std::min<std::int64_t>(all, kMostBatchSlots));
        if (node.slots > 0) continue;
        say("node " + node.allocation.name + " has only processors above " + std::to_string(kMaxSchedulerProcessor) +
            " (" + std::to_string(totalCount(node.allocation.processors)) +
            " of them), which the scheduler does not use, so no job runs there");
        cluster->failed = true;
    }
}

long long predictedListMakespan(const std::vector<NodeJob>& jobs, int slots) {
    std::vector<std::int64_t> milliseconds;
    for (const NodeJob& job : jobs) milliseconds.push_back(job.milliseconds);
    return ::predictedMakespan(milliseconds.data(), static_cast<int>(milliseconds.size()), slots);
}

int startRun(const Cluster& cluster, const NodeState& node, NodeRun* run) {
    std::vector<int> numbers;
    if (!cluster.commands.empty()) {
        for (const NodeJob& job : run->jobs) numbers.push_back(job.position);
    }
    run->account = newAccount(run->jobs.size(), numbers);
    run->slots = node.slots;
    run->namesCpus = !cluster.commands.empty() && widestOnNode(cluster, node) > 1;
    if (cluster.srun.empty()) return ENOENT;
    int error = 0;
    int input = -1;
    if (cluster.fed) {
        error = openFeed(run, &input);
    } else if (!cluster.commands.empty()) {
        input = shareInput(cluster, *run, &error);
    }
    if (error != 0) return error;
    std::vector<std::string> command = srunCommand(cluster, node, run->stepName, run->jobs);
    std::vector<const char*> arguments = tools::argumentsOf(command);
    tools::ChildStart start;
    start.arguments = arguments.data();
    start.input = input >= 0 ? tools::CHILD_INPUT_GIVEN : tools::CHILD_INPUT_NULL;
    start.inputFrom = input;
    start.errorPiped = true;
    start.binding = tools::CHILD_OWN_GROUP;
    error = tools::startChild(start, &run->child).code;
    if (input >= 0) close(input);
    if (error != 0) closeFeed(run);
    return error;
}

}  // namespace cluster
