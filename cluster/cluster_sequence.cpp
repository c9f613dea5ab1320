#include "cluster/cluster_sequence.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

#include "cluster/allocation.h"
#include "cluster/batch_plan.h"
#include "cluster/child.h"
#include "cluster/cluster_request.h"
#include "cluster/node_feed.h"
#include "cluster/node_runs.h"
#include "core/counted.h"
#include "core/dispatch_model.h"
#include "core/node_split.h"
#include "core/command_line.h"
#include "core/job_file.h"
#include "core/joblog_history.h"
#include "core/node_records.h"
#include "core/options.h"
#include "core/ordering.h"
#include "core/processor_limit.h"
#include "platform/interrupts.h"
#include "platform/program_paths.h"
#include "tools/file_uses.h"
#include "tools/tool_lines.h"

namespace cluster {

namespace {

// The scheduler only uses processors 0 to 15.
constexpr int kMaxSchedulerProcessor = kMaxProcessorSlots - 1;
// The most jobs a node's batch is taken to run at once before it says.
constexpr std::int64_t kMostBatchSlots = 1 << 20;

// A list a node runs as a step of its own once its step before has ended.
struct WaitingList {
    std::vector<NodeJob> jobs;
    std::string from;  // whose jobs they are, said when the step starts; empty for the first split
};

struct NodeState {
    NodeAllocation allocation;
    int slots;  // its processors among 0 to 15
    bool up;    // none of its runs has failed
    bool busy;  // one of its runs is in the cluster's runs; a node runs one step at a time
    std::vector<WaitingList> waiting;  // lists for further steps, each once the one before has ended
    int steps;                                   // runs started on it
};

struct LostJobs {
    std::string node;
    std::vector<NodeJob> jobs;  // started there, their end not seen
};

struct Cluster {
    std::vector<NodeState> nodes;
    std::vector<NodeRun> runs;
    Relay relay;
    std::string srun;
    std::string scheduler;
    std::string batch;  // scheduler-batch, which runs each node's share of --jobs
    const ClusterRequest* request;
    std::vector<::BatchJob> commands;  // --jobs: every job of the file, by number from 1; empty otherwise
    bool fed;                          // --jobs without --static-shares: the nodes are fed from `queue`
    std::vector<NodeJob> queue;        // fed: the jobs no node holds, in the policy's order
    std::int32_t scheduleType;
    bool failed;                    // something failed that the status must say
    std::vector<NodeJob> notRun;   // jobs no node will run
    std::vector<LostJobs> lost;
    // Once the allocation has ended: the nodes that Slurm holds failed,
    // asked once.
    bool downAsked = false;
    std::vector<DownNode> down;
};

bool stopping(const Cluster& cluster) { return cluster.relay.interrupt != 0 || cluster.relay.allocationEnded; }

void say(const std::string& line) {
    std::fprintf(stderr, "scheduler-cluster: %s\n", line.c_str());
    std::fflush(stderr);
}

// The slots of each node: for the scheduler its processors among 0 to 15,
// for a batch of commands every processor (until its batch says how many it
// runs at once). A node with none is reported here, before anything starts,
// and counts as a failure.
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

// srun's command line for running `jobs` on `node` with all of its
// processors, as a step named `stepName`. Every option that srun could
// otherwise take from the allocation's environment is given.
std::vector<std::string> srunCommand(const Cluster& cluster, const NodeState& node, const std::string& stepName,
                                     const std::vector<NodeJob>& jobs) {
    std::vector<std::string> command = {
        cluster.srun, "--nodes=1", "--ntasks=1", "--ntasks-per-node=1", "--nodelist=" + node.allocation.name,
        "--cpus-per-task=" + std::to_string(totalCount(node.allocation.processors)), "--job-name=" + stepName,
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
    command.push_back(std::to_string(cluster.scheduleType));
    command.push_back("-");
    return command;
}

// A node's share of the commands as the standard input of its batch: a
// file in memory, which srun reads to its end at its own pace. Returns the
// descriptor, or -1 with `*error` set.
int shareInput(const Cluster& cluster, const std::vector<NodeJob>& jobs, int* error) {
    int fd = memfd_create("scheduler-cluster-share", MFD_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    std::string text;
    for (const NodeJob& job : jobs) {
        ::BatchJob sent = cluster.commands[static_cast<std::size_t>(job.position - 1)];
        sent.estimate = job.milliseconds;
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

// Starts the srun of `run` on `node`; 0 or the error of the step that failed.
// The seconds the scheduler's list `jobs` is predicted to take on `slots`,
// rounded up.
long long predictedMakespan(const std::vector<NodeJob>& jobs, int slots) {
    std::vector<std::int64_t> milliseconds;
    for (const NodeJob& job : jobs) milliseconds.push_back(job.milliseconds);
    std::vector<PlannedJob> plan(milliseconds.size());
    planJobs(milliseconds.data(), static_cast<int>(milliseconds.size()), slots, plan.data());
    long long makespan = 0;
    for (const PlannedJob& job : plan) makespan = job.end > makespan ? job.end : makespan;
    return makespan / 1000 + (makespan % 1000 != 0 ? 1 : 0);
}

// Its account is made first, so that a failed start has one too.
int startRun(const Cluster& cluster, const NodeState& node, NodeRun* run) {
    std::vector<int> numbers;
    if (!cluster.commands.empty()) {
        for (const NodeJob& job : run->jobs) numbers.push_back(job.position);
    }
    run->account = newAccount(run->jobs.size(), numbers);
    run->slots = node.slots;
    if (cluster.srun.empty()) return ENOENT;
    int error = 0;
    int input = -1;
    if (cluster.fed) {
        error = openFeed(run, &input);
    } else if (!cluster.commands.empty()) {
        input = shareInput(cluster, run->jobs, &error);
    }
    if (error != 0) return error;
    error = startChild(cluster.srun, srunCommand(cluster, node, run->stepName, run->jobs), &run->child, input);
    if (input >= 0) close(input);
    if (error != 0) closeFeed(run);
    return error;
}

// Fed: `jobs` join the queue, in the policy's order, for the nodes still up,
// or do not run when none is.
void queueUp(Cluster* cluster, const std::vector<NodeJob>& jobs, const std::string& from) {
    bool anyUp = false;
    for (const NodeState& node : cluster->nodes) anyUp = anyUp || (node.up && node.slots > 0);
    if (!anyUp) {
        cluster->notRun.insert(cluster->notRun.end(), jobs.begin(), jobs.end());
        return;
    }
    if (!from.empty()) say(from + " go to the nodes still up as their processors fall free: " + jobNames(jobs));
    std::vector<NodeJob> queue = cluster->queue;
    queue.insert(queue.end(), jobs.begin(), jobs.end());
    cluster->queue = reordered(queue, cluster->scheduleType);
    for (NodeRun& run : cluster->runs) feedRun(&run, &cluster->queue, cluster->commands);
}

// Shares `jobs` out over the nodes still up, with the model of the first
// split, each node's share as a further step of its own; fed, they join the
// queue.
void shareOver(Cluster* cluster, const std::vector<NodeJob>& jobs, const std::string& from) {
    if (jobs.empty()) return;
    if (cluster->fed) {
        queueUp(cluster, jobs, from);
        return;
    }
    std::vector<int> slotCounts;
    for (const NodeState& node : cluster->nodes) slotCounts.push_back(node.up ? node.slots : 0);
    std::vector<NodeJob> unplaced;
    std::vector<std::vector<NodeJob>> lists = shareOut(reordered(jobs, cluster->scheduleType), slotCounts, &unplaced);
    for (std::size_t n = 0; n < lists.size(); ++n) {
        if (lists[n].empty()) continue;
        cluster->nodes[n].waiting.push_back(WaitingList{lists[n], from});
    }
    cluster->notRun.insert(cluster->notRun.end(), unplaced.begin(), unplaced.end());
}

// Asks Slurm, unless the run is ending already, whether it has ended the
// allocation, and acts on the answer.
void askWhetherEnded(Cluster* cluster) {
    if (stopping(*cluster)) return;
    int interrupt = 0;
    AllocationState state = askAllocation(cluster->relay.watch, cluster->relay.signals, &interrupt);
    noteSlurmAnswer(&cluster->runs, &cluster->relay, state, interrupt);
}

// Sorts the jobs of `run` that did not end as far as this run can tell: those
// it started, whose end was not seen, and those it never started. A job
// that a record or a later launch on its processor showed to have ended is
// neither.
void sortUnended(const NodeRun& run, std::vector<NodeJob>* lost, std::vector<NodeJob>* unstarted) {
    for (std::size_t i = 0; i < run.jobs.size(); ++i) {
        if (run.account.ended[i]) continue;
        if (run.account.started[i]) {
            lost->push_back(run.jobs[i]);
            continue;
        }
        unstarted->push_back(run.jobs[i]);
        // A node that fell silent may have started it all the same.
        if (run.fellSilent) unstarted->back().unseen = true;
    }
}

// What a failed node leaves: the jobs it started, whose end was not seen,
// and the jobs it never started, which go to the nodes still up.
void failNode(Cluster* cluster, NodeState* node, const NodeRun& run) {
    cluster->failed = true;
    node->up = false;
    std::vector<NodeJob> lost;
    std::vector<NodeJob> unstarted;
    sortUnended(run, &lost, &unstarted);
    if (!lost.empty()) cluster->lost.push_back(LostJobs{node->allocation.name, lost});
    for (const WaitingList& list : node->waiting) unstarted.insert(unstarted.end(), list.jobs.begin(), list.jobs.end());
    node->waiting.clear();
    // A node's srun also fails when Slurm ends the allocation (scancel, a
    // node failure without --no-kill): then no further step can start.
    askWhetherEnded(cluster);
    if (stopping(*cluster)) {
        cluster->notRun.insert(cluster->notRun.end(), unstarted.begin(), unstarted.end());
    } else {
        shareOver(cluster, unstarted, "the jobs that " + node->allocation.name + " never started");
    }
}

// Starts the next waiting list of every idle node that is up.
void startWaiting(Cluster* cluster) {
    for (bool again = true; again;) {
        again = false;
        for (std::size_t n = 0; n < cluster->nodes.size(); ++n) {
            NodeState& node = cluster->nodes[n];
            // Fed, a node takes its jobs from the queue once it runs.
            bool due = cluster->fed ? node.slots > 0 && !cluster->queue.empty() : !node.waiting.empty();
            if (!node.up || node.busy || !due) continue;
            WaitingList list;
            if (!cluster->fed) {
                list = node.waiting.front();
                node.waiting.erase(node.waiting.begin());
            }
            // The step's name holds this program's pid, so that another run
            // in the same allocation never takes this one's steps for its own.
            std::string stepName = "scheduler-cluster-" + std::to_string(getpid()) + "-" + node.allocation.name + "-" +
                                   std::to_string(++node.steps);
            NodeRun run;
            run.name = node.allocation.name;
            run.node = static_cast<int>(n);
            run.jobs = list.jobs;
            run.stepName = stepName;
            int error = startRun(*cluster, node, &run);
            if (error != 0) {
                // Which srun, and where it was looked for.
                std::string what = cluster->srun.empty() ? "finding srun on PATH for node " + node.allocation.name
                                                         : "starting " + cluster->srun + " for node " + node.allocation.name;
                reportFailure(what.c_str(), error);
                failNode(cluster, &node, run);
                again = true;
                continue;
            }
            // Said once the step has reached its node, so that no run is
            // announced that does not happen; the first split is the plan,
            // and no news.
            if (!list.from.empty()) {
                run.startNote = "scheduler-cluster: node " + node.allocation.name + " runs " + list.from +
                                ", as a further step: " + jobNames(list.jobs) + "\n";
            }
            // The scheduler's durations are exact: past their predicted end
            // and a grace, its node is stopped or cut off.
            if (cluster->commands.empty()) run.overdueAfterMs = overdueAfter(predictedMakespan(run.jobs, node.slots));
            if (cluster->request->nodeTimeoutSeconds > 0) run.silentAfterMs = cluster->request->nodeTimeoutSeconds * 1000;
            run.startedAt = nowMs();
            node.busy = true;
            run.nextWaitNoteAt = nowMs() + kStepWaitNoteMs;
            feedRun(&run, &cluster->queue, cluster->commands);
            cluster->runs.push_back(run);
        }
    }
}

// An interrupted run: what did not end is named at the end, and nothing
// moves.
void noteInterrupted(Cluster* cluster, const NodeState& node, const NodeRun& run) {
    std::vector<NodeJob> lost;
    sortUnended(run, &lost, &cluster->notRun);
    if (!lost.empty()) cluster->lost.push_back(LostJobs{node.allocation.name, lost});
}

// Without --no-kill a node failure ends the whole allocation, and every
// srun ends alike: which node failed is then known only to Slurm, which
// holds it down. Asked once, as the first run ends after the allocation.
void noteDownNodes(Cluster* cluster) {
    Relay& relay = cluster->relay;
    if (cluster->downAsked || !relay.allocationEnded || relay.interrupt != 0) return;
    cluster->downAsked = true;
    std::vector<std::string> names;
    for (const NodeState& node : cluster->nodes) names.push_back(node.allocation.name);
    int interrupt = 0;
    cluster->down = askDownNodes(relay.watch, names, relay.signals, &interrupt);
    // An interrupt meanwhile ends the runs still going, as at any time.
    if (interrupt != 0) noteSlurmAnswer(&cluster->runs, &relay, ALLOCATION_ENDED, interrupt);
    for (const DownNode& node : cluster->down) {
        say("node " + node.name + " failed: Slurm holds it " + node.state + " (allocation " + relay.watch.jobId +
            " has ended)");
    }
}

bool heldDown(const Cluster& cluster, const std::string& name) {
    for (const DownNode& node : cluster.down) {
        if (node.name == name) return true;
    }
    return false;
}

// Counts a reaped run: a node that ran its list adds its scheduler's
// status; a failed one gives its jobs up.
void endRun(Cluster* cluster, const NodeRun& run) {
    NodeState& node = cluster->nodes[static_cast<std::size_t>(run.node)];
    node.busy = false;
    if (cluster->relay.interrupt != 0) {
        noteInterrupted(cluster, node, run);
        return;
    }
    // Ended for want of work before its batch began: it held no job.
    if (run.unneeded) return;
    NodeEndFacts facts = {run.status, run.listSeen, run.endedHere, run.taskExit, run.srunError};
    if (classifyNodeEnd(facts) == NODE_RAN) {
        cluster->failed = cluster->failed || run.status != 0;
        return;
    }
    // Without --no-kill a node failure ends the allocation, and every srun
    // with it: the first one reaped is seldom the failed node's. So Slurm is
    // asked first, and a node is named failed by its srun's end only when
    // the allocation still runs; once it has ended, those Slurm holds down
    // are.
    if (!run.endedHere) {
        askWhetherEnded(cluster);
        if (cluster->relay.interrupt != 0) {
            noteInterrupted(cluster, node, run);
            return;
        }
        std::string how = "its srun ended with status " + std::to_string(run.status);
        if (cluster->relay.allocationEnded) {
            say("node " + run.name + ": " + how + " as Slurm ended allocation " + cluster->relay.watch.jobId);
        } else {
            say("node " + run.name + " failed: " + how +
                (run.listSeen ? " before its scheduler's end" : " before its scheduler started"));
        }
    }
    noteDownNodes(cluster);
    if (cluster->relay.interrupt != 0) {
        noteInterrupted(cluster, node, run);
        return;
    }
    // A node Slurm holds down could not be told to stop: what it had not
    // started when last heard, it may start all the same.
    NodeRun left = run;
    left.fellSilent = left.fellSilent || heldDown(*cluster, run.name);
    failNode(cluster, &node, left);
}

// Runs every node's waiting lists, and those that failed nodes leave, to
// their end.
void runAll(Cluster* cluster) {
    for (;;) {
        if (!stopping(*cluster)) startWaiting(cluster);
        // Fed jobs that no node can take any more, for the run stops, or no
        // node is left to start them.
        if (stopping(*cluster) || cluster->runs.empty()) {
            cluster->notRun.insert(cluster->notRun.end(), cluster->queue.begin(), cluster->queue.end());
            cluster->queue.clear();
        }
        for (NodeState& node : cluster->nodes) {
            for (const WaitingList& list : node.waiting) {
                if (stopping(*cluster)) cluster->notRun.insert(cluster->notRun.end(), list.jobs.begin(), list.jobs.end());
            }
            if (stopping(*cluster)) node.waiting.clear();
        }
        if (cluster->runs.empty()) return;
        relayNodeRuns(&cluster->runs, &cluster->relay);
        std::vector<NodeRun> ended;
        std::vector<NodeRun> running;
        for (NodeRun& run : cluster->runs) (run.child.pid > 0 ? running : ended).push_back(run);
        if (ended.empty()) {
            // The relay failed: nothing more can be heard of the runs, so
            // they are ended outright and count as failed.
            for (NodeRun& run : running) {
                signalChild(run.child, SIGKILL);
                run.status = reapChild(&run.child);
                run.endedHere = true;
                ended.push_back(run);
            }
            running.clear();
        }
        // The runs still going are in place before any ended one is
        // counted, since counting may ask Slurm and end some of them.
        cluster->runs = running;
        for (const NodeRun& run : ended) endRun(cluster, run);
    }
}

// With --rerun-lost: the jobs lost on failed nodes and those that did not
// run are shared out once more over the nodes still up.
bool rerunLost(Cluster* cluster) {
    std::vector<NodeJob> again = cluster->notRun;
    for (const LostJobs& lost : cluster->lost) again.insert(again.end(), lost.jobs.begin(), lost.jobs.end());
    bool anyUp = false;
    for (const NodeState& node : cluster->nodes) anyUp = anyUp || (node.up && node.slots > 0);
    if (again.empty() || !anyUp || stopping(*cluster)) return false;
    cluster->notRun.clear();
    cluster->lost.clear();
    shareOver(cluster, again, "again, as --rerun-lost asks, the jobs lost or not run");
    return true;
}

void reportAtEnd(const Cluster& cluster) {
    for (const LostJobs& lost : cluster.lost) {
        say("jobs started on node " + lost.node + " whose end was not seen: " + jobNames(lost.jobs));
    }
    // A job is said not to have run only when it is known not to have
    // started.
    std::vector<NodeJob> notRun;
    std::vector<NodeJob> unseen;
    for (const NodeJob& job : cluster.notRun) (job.unseen ? unseen : notRun).push_back(job);
    if (!notRun.empty()) say("jobs that did not run: " + jobNames(notRun));
    if (!unseen.empty()) say("jobs not seen to start, on nodes that fell silent: " + jobNames(unseen));
}

// A signalfd for the interrupts, which stay blocked from here on, so that
// none is lost between the start of a node's srun and the relay's first
// look. Returns -1 with the failure reported.
int interruptsAsFd() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    posix_platform::addInterrupts(&interrupts);
    if (sigprocmask(SIG_BLOCK, &interrupts, nullptr) != 0) {
        reportFailure("sigprocmask", errno);
        return -1;
    }
    int fd = signalfd(-1, &interrupts, SFD_CLOEXEC);
    if (fd < 0) reportFailure("signalfd", errno);
    return fd;
}

// Whether `text` is a Slurm job id: 1 to 10 digits, within 32 bits.
bool isJobId(const char* text) {
    std::size_t length = std::strlen(text);
    if (length == 0 || length > 10 || std::strspn(text, "0123456789") != length) return false;
    return std::strtoull(text, nullptr, 10) <= 0xffffffffull;
}

// The job file of --jobs, read whole; false with what is wrong said.
bool readCommands(const ClusterRequest& request, std::vector<::BatchJob>* jobs) {
    bool fromInput = request.jobFile == "-";
    std::FILE* input = fromInput ? stdin : std::fopen(request.jobFile.c_str(), "r");
    if (input == nullptr) {
        reportFailure(("opening the job file " + request.jobFile).c_str(), errno);
        return false;
    }
    std::string error;
    bool read = readJobs(input, request.jobFile.c_str(), request.noShell, jobs, &error);
    if (!fromInput) std::fclose(input);
    if (!read) tools::printNamedLines("scheduler-cluster", error);
    // A node's share carries each job's estimate and command, not its
    // processors: a job of several would run on one. It is refused rather.
    for (std::size_t i = 0; read && i < jobs->size(); ++i) {
        const ::BatchJob& job = (*jobs)[i];
        if (job.cpus <= 1) continue;
        std::fprintf(stderr,
                     "scheduler-cluster: %s:%d: job %d asks for %d processors; the nodes' shares run jobs of one "
                     "processor only\n",
                     request.jobFile.c_str(), job.line, job.number, job.cpus);
        read = false;
    }
    return read;
}

// Holds the joblog and the results against the job file and the resumed
// joblog before anything is written; false with a clash said in one line.
bool refuseOverwrites(const ClusterRequest& request, const std::vector<::BatchJob>& jobs) {
    tools::BatchFiles files;
    files.jobFile = request.jobFile;
    files.joblog = request.joblog;
    files.resume = request.resume;
    files.resultsFolder = request.resultsFolder;
    std::vector<int> numbers;
    for (const ::BatchJob& job : jobs) numbers.push_back(job.number);
    std::string clash = tools::findBatchOverwrite(files, numbers);
    if (clash.empty()) return true;
    std::fprintf(stderr, "scheduler-cluster: %s; no job was run\n", clash.c_str());
    return false;
}

// Leaves out, with --resume, the jobs that ended with status 0 in its
// joblog, which may not exist yet. False with what is wrong said.
bool leaveOutResumed(const ClusterRequest& request, std::vector<::BatchJob>* jobs) {
    if (request.resume.empty()) return true;
    std::vector<JoblogEntry> entries;
    std::string error;
    std::FILE* input = std::fopen(request.resume.c_str(), "rb");
    if (input == nullptr && errno != ENOENT) {
        reportFailure(("opening the joblog " + request.resume).c_str(), errno);
        return false;
    }
    JoblogShape shape;
    bool read = input == nullptr || readJoblogFile(input, request.resume.c_str(), &entries, &error, &shape);
    if (input != nullptr) std::fclose(input);
    // Rows with a node after another header would not read back.
    if (read && !shape.header.empty() && shape.header != kClusterJoblogHeader) {
        error = request.resume + ":1: the header has the fields " + shape.header + ", not scheduler-cluster's " +
                kClusterJoblogHeader;
        read = false;
    }
    int skipped = 0;
    if (read) read = leaveOutSucceeded(entries, request.resume, request.jobFile, jobs, &skipped, &error, nullptr);
    if (!read) {
        tools::printNamedLines("scheduler-cluster", error);
        return false;
    }
    std::fprintf(stderr, "scheduler-cluster: %s skipped, ended with status 0 in %s\n", counted(skipped, "job").c_str(),
                 request.resume.c_str());
    return true;
}

// The jobs of the file as the nodes share them: by number, the estimate of
// an unknown one the mean of the known ones, in the policy's order.
std::vector<NodeJob> commandBatch(const std::vector<::BatchJob>& jobs, std::int32_t scheduleType) {
    std::int64_t mean = meanKnownEstimate(jobs);
    std::vector<NodeJob> batch;
    for (const ::BatchJob& job : jobs) {
        std::int64_t estimate = job.estimate < 0 ? mean : job.estimate;
        batch.push_back(NodeJob{job.number, estimate});
    }
    return reordered(batch, scheduleType);
}

// A token for the nodes' records, random, so that no job's output can hold
// it but by chance of 2^-128; 0 or the error of getrandom.
int makeRecordToken(std::string* token) {
    unsigned char bytes[16];
    for (std::size_t got = 0; got < sizeof bytes;) {
        ssize_t read = getrandom(bytes + got, sizeof bytes - got, 0);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return errno;
        got += static_cast<std::size_t>(read);
    }
    static const char kDigits[] = "0123456789abcdef";
    token->clear();
    for (unsigned char byte : bytes) {
        token->push_back(kDigits[byte >> 4]);
        token->push_back(kDigits[byte & 15]);
    }
    return 0;
}

// Readies the run of --jobs: its token, passed to each node's batch in the
// environment srun carries, and its joblog. False with the failure said.
bool prepareCommandRun(Cluster* cluster) {
    const ClusterRequest& request = *cluster->request;
    if (int error = makeRecordToken(&cluster->relay.recordToken)) {
        reportFailure("getrandom", error);
        return false;
    }
    if (setenv(kRecordTokenVariable, cluster->relay.recordToken.c_str(), 1) != 0) {
        reportFailure("setenv", errno);
        return false;
    }
    cluster->relay.commands = &cluster->commands;
    if (cluster->fed) cluster->relay.queue = &cluster->queue;
    const std::string& joblog = request.resume.empty() ? request.joblog : request.resume;
    return joblog.empty() || openClusterJoblog(&cluster->relay.joblog, joblog, !request.resume.empty());
}

// Writes the answer to --help or --version on standard output.
int answerOnOutput(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        reportFailure("writing on standard output", errno);
        return RUN_FAILURE_REPORTED;
    }
    return RUN_ALL_JOBS_ENDED;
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
