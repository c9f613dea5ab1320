#include "cluster/cluster_run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

#include "cluster/allocation.h"
#include "cluster/child.h"
#include "cluster/node_runs.h"
#include "core/node_split.h"
#include "core/command_line.h"
#include "core/ordering.h"

namespace {

// The scheduler only uses processors 0 to 15.
constexpr int kMaxSchedulerProcessor = 15;

std::string idListText(const std::vector<int>& ids) {
    std::string text;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        std::size_t last = i;
        while (last + 1 < ids.size() && ids[last + 1] == ids[last] + 1) ++last;
        text += (text.empty() ? "" : ",") + std::to_string(ids[i]);
        if (last > i) text += "-" + std::to_string(ids[last]);
        i = last;
    }
    return text;
}

// The slots of each node: its processors among 0 to 15. A node with none is
// reported here, before anything starts, and counts as a failure.
std::vector<int> slotCountsOf(const std::vector<NodeAllocation>& nodes, int* status) {
    std::vector<int> counts;
    for (const NodeAllocation& node : nodes) {
        int count = 0;
        for (int id : node.processors) count += id <= kMaxSchedulerProcessor ? 1 : 0;
        if (count == 0) {
            std::fprintf(stderr,
                         "scheduler-cluster: node %s has only processors above %d (%s), which the scheduler "
                         "does not use, so no job runs there\n",
                         node.name.c_str(), kMaxSchedulerProcessor, idListText(node.processors).c_str());
            *status = std::max(*status, static_cast<int>(RUN_FAILURE_REPORTED));
        }
        counts.push_back(count);
    }
    std::fflush(stderr);
    return counts;
}

// srun's command line for running `jobs` on `node` with all of its
// processors. Every option that srun could otherwise take from the
// allocation's environment is given.
std::vector<std::string> srunCommand(const std::string& srun, const std::string& scheduler,
                                     const NodeAllocation& node, std::int32_t scheduleType,
                                     const std::vector<std::int32_t>& jobs) {
    std::vector<std::string> command = {
        srun, "--nodes=1", "--ntasks=1", "--ntasks-per-node=1", "--nodelist=" + node.name,
        "--cpus-per-task=" + std::to_string(node.processors.size()),
        "--disable-status", "--quiet", scheduler, std::to_string(scheduleType)};
    for (std::int32_t seconds : jobs) command.push_back(std::to_string(seconds));
    return command;
}

// A signalfd for the interrupts, which stay blocked from here on, so that
// none is lost between the start of a node's srun and the relay's first
// look. Returns -1 with the failure reported.
int interruptsAsFd() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    sigaddset(&interrupts, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &interrupts, nullptr) != 0) {
        reportFailure("sigprocmask", errno);
        return -1;
    }
    int fd = signalfd(-1, &interrupts, SFD_CLOEXEC);
    if (fd < 0) reportFailure("signalfd", errno);
    return fd;
}

// The signal already waiting on `signals`, or 0.
int pendingInterrupt(int signals) {
    pollfd waiting = {signals, POLLIN, 0};
    if (poll(&waiting, 1, 0) != 1) return 0;
    signalfd_siginfo info;
    if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

// Splits the ordered `jobs` over `nodes`, starts one srun per node that got
// any, relays them to their end and combines their statuses into `status`.
void runNodes(const std::vector<NodeAllocation>& nodes, const std::vector<std::int32_t>& jobs,
              std::int32_t scheduleType, int signals, int* status) {
    std::vector<int> slotCounts = slotCountsOf(nodes, status);
    std::vector<int> nodeOfJob(jobs.size());
    splitJobs(jobs.data(), static_cast<int>(jobs.size()), slotCounts.data(), static_cast<int>(nodes.size()),
              nodeOfJob.data());
    if (nodeOfJob.empty() || nodeOfJob[0] < 0) {
        std::fprintf(stderr, "scheduler-cluster: no node has a processor among 0 to %d, so no job ran\n",
                     kMaxSchedulerProcessor);
        *status = std::max(*status, static_cast<int>(RUN_FAILURE_REPORTED));
        return;
    }

    std::string srun = findOnPath("srun");
    std::string scheduler = ownDirectory() + "/scheduler";
    std::vector<NodeRun> runs;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        std::vector<std::int32_t> own;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (nodeOfJob[i] == static_cast<int>(n)) own.push_back(jobs[i]);
        }
        if (own.empty()) continue;
        NodeRun run = {nodes[n].name, {-1, -1, -1}, "", "", RUN_FAILURE_REPORTED};
        int error = srun.empty() ? ENOENT
                                 : startChild(srun, srunCommand(srun, scheduler, nodes[n], scheduleType, own),
                                              &run.child);
        if (error != 0) {
            std::string what = "starting srun for node " + nodes[n].name;
            reportFailure(what.c_str(), error);
        }
        runs.push_back(run);
    }
    relayNodeRuns(&runs, signals);
    for (const NodeRun& run : runs) {
        // A run still unreaped lost its relay; it counts as not started.
        int own = run.child.pid > 0 ? static_cast<int>(RUN_FAILURE_REPORTED) : run.status;
        *status = std::max(*status, own);
    }
}

}  // namespace

int runCluster(int argc, char** argv) {
    std::int32_t scheduleType = 0;
    if (!readScheduleType(argc, argv, "scheduler-cluster", &scheduleType)) return RUN_USAGE_SHOWN;
    const char* jobId = std::getenv("SLURM_JOB_ID");
    if (jobId == nullptr || *jobId == '\0') {
        std::fprintf(stderr,
                     "scheduler-cluster: not inside a Slurm allocation (SLURM_JOB_ID is not set): run it "
                     "under salloc or from an sbatch script\n");
        return RUN_USAGE_SHOWN;
    }

    int signals = interruptsAsFd();
    if (signals < 0) return RUN_FAILURE_REPORTED;
    std::string scontrol = findOnPath("scontrol");
    std::vector<NodeAllocation> nodes;
    if (scontrol.empty()) {
        reportFailure("finding scontrol on PATH", ENOENT);
        return RUN_FAILURE_REPORTED;
    }
    if (!readAllocation(scontrol, jobId, &nodes)) return RUN_FAILURE_REPORTED;
    // Interrupted while asking Slurm: nothing has started, nothing to end.
    if (int signal = pendingInterrupt(signals)) return 128 + signal;

    std::vector<std::int32_t> jobs;
    for (int i = 2; i < argc; ++i) jobs.push_back(readInt32(argv[i]));
    orderJobs(jobs.data(), static_cast<int>(jobs.size()), scheduleType);

    int status = RUN_ALL_JOBS_ENDED;
    runNodes(nodes, jobs, scheduleType, signals, &status);
    return status;
}
