#include "cluster/cluster_sequence.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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
#include "cluster/cluster_report.h"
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
#include "tools/child_capture.h"
#include "tools/console.h"

namespace cluster {

namespace {

// Writes the answer to --help or --version on standard output.
int answerOnOutput(const std::string& text) {
    return report::answerOnOutput(text) ? RUN_ALL_JOBS_ENDED : RUN_FAILURE_REPORTED;
}

// Reads the command line into `request`. False when the run ends here, with
// its exit status in `status`: the answer to --help or --version, or a
// wrong command line said with the usage text.
bool readRequest(int argc, char** argv, ClusterRequest* request, int* status) {
    const char* programName = argc > 0 && argv[0] != nullptr ? argv[0] : "scheduler-cluster";
    std::string wrong;
    tools::OptionStep reading = readClusterRequest(argc, argv, request, &wrong);
    switch (reading) {
    case tools::STEP_HELP:
    case tools::STEP_VERSION:
        *status = answerOnOutput(reading == tools::STEP_HELP
                                     ? clusterUsage(programName)
                                     : std::string("scheduler-cluster ") + packageVersion() + "\n");
        return false;
    case tools::STEP_WRONG:
        std::fprintf(stderr, "scheduler-cluster: %s\n%s", wrong.c_str(), clusterUsage(programName).c_str());
        *status = RUN_USAGE_SHOWN;
        return false;
    case tools::STEP_OPERAND:
    case tools::STEP_END:
        break;
    }
    return true;
}

// The job id of the allocation this program runs in; null, said, outside
// one or when SLURM_JOB_ID holds no job id.
const char* allocationJobId() {
    const char* jobId = std::getenv("SLURM_JOB_ID");
    if (jobId == nullptr || *jobId == '\0') {
        std::fprintf(stderr,
                     "scheduler-cluster: not inside a Slurm allocation (SLURM_JOB_ID is not set): run it "
                     "under salloc or from an sbatch script\n");
        return nullptr;
    }
    // Slurm's job ids are unsigned 32-bit numbers, and SLURM_JOB_ID holds
    // one even in an array's task (whose array form is in
    // SLURM_ARRAY_JOB_ID): anything else must not reach a command line,
    // where it could be read as an option.
    if (!isJobId(jobId)) {
        std::fprintf(stderr, "scheduler-cluster: SLURM_JOB_ID is \"%s\", not a Slurm job id (digits only)\n",
                     jobId);
        return nullptr;
    }
    return jobId;
}

// The commands of --jobs, before anything starts.
struct CommandIntake {
    std::vector<::BatchJob> commands;  // every job of the file; empty without --jobs
    std::vector<::BatchJob> toRun;     // those --resume leaves to run
    ClusterJoblog held;
};

// Reads the job file of --jobs, holds it against what the run writes, takes
// the joblog for the run, and leaves out what --resume found done. False
// when the run ends here, with its exit status in `status`: a file that
// cannot be read or would be overwritten, a joblog in use, or nothing left
// to run.
bool takeCommands(const ClusterRequest& request, CommandIntake* intake, int* status) {
    if (request.jobFile.empty()) return true;
    *status = RUN_USAGE_SHOWN;
    if (!readCommands(request, &intake->commands) || !refuseOverwrites(request, intake->commands)) return false;
    // The joblog is the run's from here on, before its rows are read: a
    // second run on it is refused before it reads or writes it.
    const std::string& joblogPath = request.resume.empty() ? request.joblog : request.resume;
    if (!joblogPath.empty()) {
        JoblogHoldResult hold = holdClusterJoblog(&intake->held, joblogPath);
        if (hold != CLUSTER_JOBLOG_HELD) {
            *status = hold == CLUSTER_JOBLOG_IN_USE ? RUN_USAGE_SHOWN : RUN_FAILURE_REPORTED;
            return false;
        }
    }
    intake->toRun = intake->commands;
    if (!leaveOutResumed(request, &intake->toRun)) return false;
    *status = RUN_ALL_JOBS_ENDED;
    return !intake->toRun.empty();
}

// Takes the interrupts as a descriptor, in `*signals`, and binds this
// process to `parent`, which started it: salloc or the batch step may die
// first, and its death is a hang-up, which ends the runs as an interrupt
// would. False with the exit status in `status`.
bool bindToParent(pid_t parent, int* signals, int* status) {
    *status = RUN_FAILURE_REPORTED;
    *signals = interruptsAsFd();
    if (*signals < 0) return false;
    if (prctl(PR_SET_PDEATHSIG, SIGHUP) != 0) {
        reportFailure("prctl(PR_SET_PDEATHSIG)", errno);
        return false;
    }
    // The parent died before the request above took effect.
    if (getppid() != parent) {
        *status = 128 + SIGHUP;
        return false;
    }
    return true;
}

// Readies `cluster` for a run of `request`: the relay, the programs each
// node's step runs, and the commands of --jobs.
void setUpCluster(Cluster* cluster, const ClusterRequest& request, const char* jobId, int signals,
                  const CommandIntake& intake) {
    cluster->relay.signals = signals;
    cluster->relay.watch =
        SlurmWatch{tools::findOnPath("squeue"), tools::findOnPath("sstat"), tools::findOnPath("sinfo"), jobId};
    cluster->relay.interrupt = 0;
    cluster->relay.allocationEnded = false;
    cluster->relay.output = OutputFailure{};
    cluster->relay.nextCheckAt = 0;
    cluster->relay.check.question = CHECK_IDLE;
    cluster->relay.check.query = tools::Child{};
    cluster->srun = tools::findOnPath("srun");
    const char* own = ownDirectory();
    cluster->scheduler = std::string(own != nullptr ? own : "/") + "scheduler";
    cluster->batch = std::string(own != nullptr ? own : "/") + "scheduler-batch";
    cluster->request = &request;
    cluster->relay.joblog = intake.held;
    cluster->commands = intake.commands;
    cluster->fed = !intake.commands.empty() && !request.staticShares;
    cluster->scheduleType = request.scheduleType;
    cluster->failed = false;
    // Grouped where a reader sees standard output, as scheduler-batch does;
    // elsewhere as the nodes relay it, which costs nothing.
    int mode = request.outputMode;
    if (mode < 0) mode = request.tag || (request.resultsFolder.empty() && tools::outputStreamIsConsole()) ? 0 : 2;
    if (!intake.commands.empty()) {
        cluster->relay.heldOutput = mode == 0 ? OUTPUT_GROUPED : mode == 1 ? OUTPUT_IN_LINES : OUTPUT_AS_IS;
    }
}

// Asks Slurm for the allocation's nodes and counts each one's slots. False
// with the exit status in `status`.
bool readNodes(Cluster* cluster, const char* jobId, int* status) {
    *status = RUN_FAILURE_REPORTED;
    std::string scontrol = tools::findOnPath("scontrol");
    if (scontrol.empty()) {
        reportFailure("finding scontrol on PATH", ENOENT);
        return false;
    }
    std::vector<NodeAllocation> allocation;
    int interrupt = 0;
    bool read = readAllocation(scontrol, jobId, cluster->relay.signals, &allocation, &interrupt);
    // Interrupted while asking Slurm: nothing has started, nothing to end.
    if (interrupt == 0) interrupt = tools::takeInterrupt(cluster->relay.signals);
    if (interrupt != 0) {
        *status = 128 + interrupt;
        return false;
    }
    if (!read) return false;
    for (const NodeAllocation& node : allocation) cluster->nodes.push_back(NodeState{node, 0, true, false, {}, 0});
    countSlots(cluster);
    return true;
}

// Readies the run of --jobs once the nodes are known. False with the exit
// status in `status`.
bool prepareCommands(Cluster* cluster, const ClusterRequest& request, const CommandIntake& intake, int* status) {
    if (intake.commands.empty()) return true;
    // A job no node is large enough for stops the run before anything starts.
    if (!refuseWiderThanNodes(request, intake.toRun, cluster->nodes)) {
        *status = RUN_USAGE_SHOWN;
        return false;
    }
    for (const ::BatchJob& job : intake.toRun) cluster->widest = std::max(cluster->widest, job.cpus);
    *status = RUN_FAILURE_REPORTED;
    return prepareCommandRun(cluster);
}

// The first split: the scheduler's durations, or the commands to run.
std::vector<NodeJob> firstSplit(const ClusterRequest& request, const CommandIntake& intake) {
    if (!intake.commands.empty()) return commandBatch(intake.toRun, request.scheduleType);
    // The job program's whole seconds, as milliseconds like a command's estimate.
    std::vector<std::int64_t> milliseconds;
    for (std::int32_t seconds : request.jobs) milliseconds.push_back(std::int64_t{seconds} * 1000);
    return orderedBatch(milliseconds, request.scheduleType);
}

// Ends the run: the last check of Slurm and the joblog closed, what did not
// end said. Returns the exit status.
int endCluster(Cluster* cluster) {
    stopCheck(&cluster->relay.check);
    if (!closeClusterJoblog(&cluster->relay.joblog)) cluster->failed = true;
    reportAtEnd(*cluster);
    return clusterStatus(cluster->relay.interrupt, cluster->failed || cluster->relay.output.failed ||
                                                       !cluster->notRun.empty() || !cluster->lost.empty());
}

}  // namespace

int runCluster(int argc, char** argv) {
    // The parent as it was at the start, before anything could orphan this
    // process.
    pid_t parent = getppid();
    int status = RUN_ALL_JOBS_ENDED;
    ClusterRequest request;
    if (!readRequest(argc, argv, &request, &status)) return status;
    const char* jobId = allocationJobId();
    if (jobId == nullptr) return RUN_USAGE_SHOWN;
    // A job file that cannot be read stops the run before anything starts.
    CommandIntake intake;
    if (!takeCommands(request, &intake, &status)) return status;
    int signals = -1;
    if (!bindToParent(parent, &signals, &status)) return status;
    Cluster cluster;
    setUpCluster(&cluster, request, jobId, signals, intake);
    if (!readNodes(&cluster, jobId, &status)) return status;
    if (!prepareCommands(&cluster, request, intake, &status)) return status;
    cluster.relay.beganAt = tools::nowMs();
    cluster.relay.beganEpoch =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<NodeJob> first = firstSplit(request, intake);
    cluster.relay.halt.rule = request.halt;
    cluster.relay.halt.threshold = haltThreshold(request.halt, static_cast<long long>(first.size()));
    shareOver(&cluster, first, "");
    runAll(&cluster);
    if (request.rerunLost && rerunLost(&cluster)) runAll(&cluster);
    return endCluster(&cluster);
}

}  // namespace cluster
