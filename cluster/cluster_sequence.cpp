#include "cluster/cluster_sequence.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

#include "cluster/allocation.h"
#include "cluster/batch_plan.h"
#include "cluster/batch_records.h"
#include "cluster/child.h"
#include "cluster/cluster_loop.h"
#include "cluster/cluster_request.h"
#include "cluster/cluster_state.h"
#include "cluster/command_intake.h"
#include "cluster/job_sharing.h"
#include "cluster/node_steps.h"
#include "cluster/run_setup.h"
#include "cluster/slurm_watch.h"
#include "core/exit_statuses.h"
#include "core/options.h"
#include "platform/program_paths.h"
#include "report/answer.h"

namespace cluster {

namespace {

// Writes the answer to --help or --version on standard output.
int answerOnOutput(const std::string& text) {
    return report::answerOnOutput(text) ? RUN_ALL_JOBS_ENDED : RUN_FAILURE_REPORTED;
}

}  // namespace

int runCluster(int argc, char** argv) {
    // salloc or the batch step that started this program may die first: its
    // death is a hang-up, which ends the runs as an interrupt would.
    pid_t parent = getppid();
    const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "scheduler-cluster";
    ClusterRequest request;
    std::string wrong;
    ClusterRequestResult reading = readClusterRequest(argc, argv, &request, &wrong);
    switch (reading) {
    case CLUSTER_REQUEST_HELP:
    case CLUSTER_REQUEST_VERSION:
        return answerOnOutput(reading == CLUSTER_REQUEST_HELP
                                  ? clusterUsage(programName)
                                  : std::string("scheduler-cluster ") + packageVersion() + "\n");
    case CLUSTER_REQUEST_WRONG:
        std::fprintf(stderr, "scheduler-cluster: %s\n%s", wrong.c_str(), clusterUsage(programName).c_str());
        return RUN_USAGE_SHOWN;
    case CLUSTER_REQUEST_READ:
        break;
    }
    bool rerun = request.rerunLost;
    std::int32_t scheduleType = request.scheduleType;
    const char* jobId = std::getenv("SLURM_JOB_ID");
    if (jobId == nullptr || *jobId == '\0') {
        std::fprintf(stderr,
                     "scheduler-cluster: not inside a Slurm allocation (SLURM_JOB_ID is not set): run it "
                     "under salloc or from an sbatch script\n");
        return RUN_USAGE_SHOWN;
    }
    // Slurm's job ids are unsigned 32-bit numbers, and SLURM_JOB_ID holds
    // one even in an array's task (whose array form is in
    // SLURM_ARRAY_JOB_ID): anything else must not reach a command line,
    // where it could be read as an option.
    if (!isJobId(jobId)) {
        std::fprintf(stderr, "scheduler-cluster: SLURM_JOB_ID is \"%s\", not a Slurm job id (digits only)\n",
                     jobId);
        return RUN_USAGE_SHOWN;
    }
    // A job file that cannot be read stops the run before anything starts.
    std::vector<::BatchJob> commands;
    if (!request.jobFile.empty() && !readCommands(request, &commands)) return RUN_USAGE_SHOWN;
    if (!request.jobFile.empty() && !refuseOverwrites(request, commands)) return RUN_USAGE_SHOWN;
    // The joblog is the run's from here on, before its rows are read: a
    // second run on it is refused before it reads or writes it.
    ClusterJoblog held;
    const std::string& joblogPath = request.resume.empty() ? request.joblog : request.resume;
    if (!request.jobFile.empty() && !joblogPath.empty()) {
        JoblogHoldResult hold = holdClusterJoblog(&held, joblogPath);
        if (hold != CLUSTER_JOBLOG_HELD) return hold == CLUSTER_JOBLOG_IN_USE ? RUN_USAGE_SHOWN : RUN_FAILURE_REPORTED;
    }
    std::vector<::BatchJob> toRun = commands;
    if (!leaveOutResumed(request, &toRun)) return RUN_USAGE_SHOWN;
    if (!request.jobFile.empty() && toRun.empty()) return RUN_ALL_JOBS_ENDED;

    int signals = interruptsAsFd();
    if (signals < 0) return RUN_FAILURE_REPORTED;
    if (prctl(PR_SET_PDEATHSIG, SIGHUP) != 0) {
        reportFailure("prctl(PR_SET_PDEATHSIG)", errno);
        return RUN_FAILURE_REPORTED;
    }
    // The parent died before the request above took effect.
    if (getppid() != parent) return 128 + SIGHUP;

    Cluster cluster;
    cluster.relay.signals = signals;
    cluster.relay.watch = SlurmWatch{findOnPath("squeue"), findOnPath("sstat"), findOnPath("sinfo"), jobId};
    cluster.relay.interrupt = 0;
    cluster.relay.allocationEnded = false;
    cluster.relay.output = OutputFailure{};
    cluster.relay.nextCheckAt = 0;
    cluster.relay.check.question = CHECK_IDLE;
    cluster.relay.check.query = Child{-1, -1, -1};
    cluster.srun = findOnPath("srun");
    const char* own = ownDirectory();
    cluster.scheduler = std::string(own != nullptr ? own : "/") + "scheduler";
    cluster.batch = std::string(own != nullptr ? own : "/") + "scheduler-batch";
    cluster.request = &request;
    cluster.relay.joblog = held;
    cluster.commands = commands;
    cluster.fed = !commands.empty() && !request.staticShares;
    cluster.scheduleType = scheduleType;
    cluster.failed = false;
    std::string scontrol = findOnPath("scontrol");
    if (scontrol.empty()) {
        reportFailure("finding scontrol on PATH", ENOENT);
        return RUN_FAILURE_REPORTED;
    }
    std::vector<NodeAllocation> allocation;
    int interrupt = 0;
    bool read = readAllocation(scontrol, jobId, signals, &allocation, &interrupt);
    // Interrupted while asking Slurm: nothing has started, nothing to end.
    if (interrupt == 0) interrupt = takeInterrupt(signals);
    if (interrupt != 0) return 128 + interrupt;
    if (!read) return RUN_FAILURE_REPORTED;

    // The job program's whole seconds, as milliseconds like a command's estimate.
    std::vector<std::int64_t> milliseconds;
    for (std::int32_t seconds : request.jobs) milliseconds.push_back(std::int64_t{seconds} * 1000);
    for (const NodeAllocation& node : allocation) cluster.nodes.push_back(NodeState{node, 0, true, false, {}, 0});
    countSlots(&cluster);
    // A job no node is large enough for stops the run before anything starts.
    if (!commands.empty() && !refuseWiderThanNodes(request, toRun, cluster.nodes)) return RUN_USAGE_SHOWN;
    for (const ::BatchJob& job : toRun) cluster.widest = job.cpus > cluster.widest ? job.cpus : cluster.widest;
    if (!commands.empty() && !prepareCommandRun(&cluster)) return RUN_FAILURE_REPORTED;
    cluster.relay.beganAt = nowMs();
    shareOver(&cluster, commands.empty() ? orderedBatch(milliseconds, scheduleType) : commandBatch(toRun, scheduleType), "");
    runAll(&cluster);
    if (rerun && rerunLost(&cluster)) runAll(&cluster);
    stopCheck(&cluster.relay.check);
    if (!closeClusterJoblog(&cluster.relay.joblog)) cluster.failed = true;
    reportAtEnd(cluster);
    return clusterStatus(cluster.relay.interrupt, cluster.failed || cluster.relay.output.failed ||
                                                      !cluster.notRun.empty() || !cluster.lost.empty());
}

}  // namespace cluster
