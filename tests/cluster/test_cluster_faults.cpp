// scheduler-cluster through the faults of a real cluster, one row each, on
// the hosts apart that tests/cluster/local-slurm.sh starts: a node's daemon,
// step daemon or link lost, the controller restarted, the allocation
// cancelled, an interrupt while a step is stuck. Each row states the status
// salloc ends with (scheduler-cluster's), whether the report names the node
// that failed, which jobs must have run, the seconds from the fault to the
// end, and that nothing of the run is left on any host.
//
// The cluster is shared by the rows: each row ends by undoing its fault and
// waits until every node is idle again, so that the next starts on a whole
// cluster.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/child_process.h"
#include "support/cluster_fault_steps.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The jobs that must have run by the probes' records.
enum class Runs {
    All,        // every job, once
    Unstarted,  // at least every job but those the victim had started
    Any,        // none need to (the allocation was cancelled)
    RerunOnce,  // every job, and none twice but those the victim started last, whose end was not seen
};

struct Row {
    const char* name;
    const char* fault;  // a verb of local-slurm.sh taking the node, or nullptr
    const char* undo;   // the verb that undoes it, run when the row ends
    std::vector<Step> steps;
    int status;              // salloc's, which is scheduler-cluster's
    bool victimNamed;        // a line of scheduler-cluster's own names the victim
    Runs runs;               // the jobs that must have run
    double bound;            // seconds from the last step to salloc's end
    int seconds;             // each job's, at the probe's scale of 0.1 s
    // A row whose outcome is a race that both sides end soundly: the status
    // it may end with instead, with every job run and nothing named; -1 for
    // none.
    int orStatus = -1;
    // The victim was cut off for good: its slurmstepd, Slurm's own, cannot
    // hear that its step has gone and stays until the cluster is stopped.
    bool stepdStays = false;
    // A text the report must not hold, or null.
    const char* absent = nullptr;
    // The report says the victim failed, and no other node.
    bool onlyVictimFails = false;
    // A text the report must hold, or null.
    const char* present = nullptr;
};

class ClusterFault : public ::testing::TestWithParam<Row> {
protected:
    fs::path folder;
    std::vector<std::string> nodes;
    std::string victim;
    const char* pendingUndo = nullptr;  // the fault's undo while the fault stands

    void SetUp() override {
        ASSERT_NE(std::getenv("SLURM_CONF"), nullptr) << "start a cluster with tests/cluster/local-slurm.sh up N";
        ProgramRun mode = script({"mode"});
        if (mode.out != "apart\n") {
            GTEST_SKIP() << "the fault cases need hosts apart (network namespaces); this cluster is " << mode.out;
        }
        nodes = nodeNames();
        if (nodes.size() < 2) GTEST_SKIP() << "the fault cases need 2 nodes or more, this cluster has " << nodes.size();
        victim = nodes.back();
        folder = fs::temp_directory_path() / ("scheduler-cluster-fault-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "records");
        fs::copy_file(CLUSTER_PATH, folder / "scheduler-cluster");
        fs::copy_file(SCHEDULER_PATH, folder / "scheduler");
        fs::copy_file(BATCH_PATH, folder / "scheduler-batch");
        fs::copy_file(PROBE_PATH, folder / "busyWork_64.exe");
        setEnvironmentVariable("PROBE_RECORDS", (folder / "records").string().c_str());
        setEnvironmentVariable("PROBE_MS_PER_SECOND", "100");
    }

    void TearDown() override {
        if (folder.empty()) return;
        runProgram({program("scancel"), "--name=" + jobName()}, RunOptions{});
        // A row that stopped early leaves the cluster whole all the same.
        if (pendingUndo != nullptr) script({pendingUndo, victim});
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static std::string jobName() { return "cluster-fault-" + std::to_string(getpid()); }

    // A node's slots: the processors Slurm gives out on it (at most 16).
    int slotsOf(const std::string& node) {
        ProgramRun show = runProgram({program("scontrol"), "-o", "show", "node", node}, RunOptions{});
        std::size_t at = show.out.find("CPUEfctv=");
        int slots = at == std::string::npos ? 0 : std::atoi(show.out.c_str() + at + 9);
        return std::min(slots, 16);
    }

    int recordCount() {
        int count = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder / "records")) count += entry.is_regular_file();
        return count;
    }

    // Waits until every node is idle and nothing is queued, taking the victim
    // back into service where Slurm holds it down; false after 90 s (a
    // controller started again after a lost step took more than 40 s).
    // A row's allocation that salloc could not give back (the controller was
    // gone) is cancelled again once the controller answers.
    bool makeWhole() {
        return within(90, [&] {
            if (!clusterIdle(nodes.size())) runProgram({program("scancel"), "--name=" + jobName()}, RunOptions{});
            std::string state = runProgram({program("sinfo"), "-h", "-n", victim, "-o", "%t"}, RunOptions{}).out;
            if (state.rfind("down", 0) == 0 || state.rfind("drain", 0) == 0) {
                runProgram({program("scontrol"), "update", "nodename=" + victim, "state=resume"}, RunOptions{});
            }
            return clusterIdle(nodes.size());
        });
    }
};

TEST_P(ClusterFault, EndsWithTheStatusAndReportOfTheTable) {
    const Row& row = GetParam();
    // Two waves of jobs on every slot: the victim's second wave has not
    // started when a fault hits its first. Where Slurm must find the node
    // failed, a wave lasts 20 s: slurmctld held a node DOWN 8 to 11 s after
    // its slurmd was killed (SlurmdTimeout=2).
    int slots = 0;
    for (const std::string& node : nodes) slots += slotsOf(node);
    int victimSlots = slotsOf(victim);
    std::vector<int> jobs(static_cast<std::size_t>(2 * slots), row.seconds);

    // What came before (a healthy case that stopped a daemon, the row before)
    // may leave a node completing or held down for a while: a row starts on
    // a whole cluster, or its allocation would wait.
    ASSERT_TRUE(makeWhole()) << "the cluster is not idle 90 s before the row:\n"
                             << runProgram({program("sinfo"), "-N"}, RunOptions{}).out;
    FaultRun run = {victim, row.fault, row.undo, &pendingUndo, folder, jobName(), static_cast<int>(nodes.size()),
                    victimSlots, jobs};
    for (Step step : row.steps) {
        runFaultStep(step, &run);
        if (HasFatalFailure()) return;
    }
    Clock::time_point last = run.lastStepEnd;
    auto reap = [&] { return reapRun(&run); };
    // Observed well past the bound, so that the record says what the run
    // does even where it is too slow; then whatever is left is ended.
    within(std::max(3 * row.bound, 30.0), reap);
    double took = secondsSince(last);
    if (!reap()) {
        kill(run.salloc, SIGKILL);
        int raw = 0;
        waitpid(run.salloc, &raw, 0);
    }
    std::string out = readWhole(folder / "out.txt");
    std::string err = readWhole(folder / "err.txt");
    int ran = recordCount();
    std::printf("[ ROW      ] %s: status %d after %.1f s%s, %d of %zu jobs ran; last lines:\n%s%s", row.name, run.status,
                took, run.ended ? "" : " (still running, killed)", ran, jobs.size(), lastLines(out, 3).c_str(),
                lastLines(err, 6).c_str());

    EXPECT_TRUE(run.ended) << "salloc still ran " << took << " s after the last step";
    bool alternative = row.orStatus >= 0 && run.status == row.orStatus;
    if (alternative) {
        EXPECT_EQ(ran, static_cast<int>(jobs.size())) << "the other outcome runs every job";
    } else {
        EXPECT_EQ(run.status, row.status) << err;
    }
    EXPECT_LE(took, row.bound) << "seconds from the last step to the run's end";
    if (row.victimNamed && !alternative) {
        bool named = false;
        for (const std::string& line : lines(err)) {
            named = named || (line.rfind("scheduler-cluster: ", 0) == 0 && line.find(victim) != std::string::npos);
        }
        EXPECT_TRUE(named) << "no line of scheduler-cluster's names " << victim << "\n" << err;
    }
    if (row.onlyVictimFails) {
        for (const std::string& node : nodes) {
            bool said = err.find("scheduler-cluster: node " + node + " failed") != std::string::npos;
            EXPECT_EQ(said, node == victim) << node << "\n" << err;
        }
    }
    if (row.present != nullptr) {
        EXPECT_NE(err.find(row.present), std::string::npos) << err;
    }
    if (row.absent != nullptr) {
        EXPECT_EQ(err.find(row.absent), std::string::npos) << err;
    }
    if (row.runs == Runs::All) {
        EXPECT_EQ(ran, static_cast<int>(jobs.size()));
    }
    if (row.runs == Runs::RerunOnce) {
        EXPECT_GE(ran, static_cast<int>(jobs.size())) << "a job did not run";
        EXPECT_LE(ran, static_cast<int>(jobs.size()) + victimSlots) << "a job that provably ended ran again";
    }
    if (row.runs == Runs::Unstarted) {
        EXPECT_GE(ran, static_cast<int>(jobs.size()) - victimSlots) << "a job the failed node never started did not run";
    }

    // The cluster whole again, and nothing of the run left on any host.
    runProgram({program("scancel"), "--name=" + jobName()}, RunOptions{});
    if (pendingUndo != nullptr) script({pendingUndo, victim});
    pendingUndo = nullptr;
    bool whole = makeWhole();
    // The run's own processes end within seconds. A slurmstepd, Slurm's
    // own, ends once it has told the controller of its step's end, which
    // after a controller restart has taken up to 50 s here: it is given two
    // minutes, and the time it took is printed.
    std::vector<Process> left;
    auto ours = [&](bool stepds) {
        std::vector<Process> found;
        for (const Process& p : runningOnHosts()) {
            bool stepd = fs::path(p.exe).filename().string().rfind("slurmstepd", 0) == 0;
            if (stepd && (!stepds || (row.stepdStays && p.host == victim))) continue;
            found.push_back(p);
        }
        return found;
    };
    within(10, [&] { return (left = ours(false)).empty(); });
    if (left.empty()) {
        Clock::time_point gone = Clock::now();
        if (!within(120, [&] { return (left = ours(true)).empty(); }) || secondsSince(gone) > 1) {
            std::printf("[ ROW      ] %s: Slurm's step daemons ran %.1f s more\n", row.name, secondsSince(gone));
        }
    }
    EXPECT_TRUE(left.empty()) << "left running:" << describe(left);
    for (const Process& p : left) kill(p.pid, SIGKILL);
    ASSERT_TRUE(whole) << "the cluster is not idle 90 s after the row:\n"
                       << runProgram({program("sinfo"), "-N"}, RunOptions{}).out;
}

using S = Step;
const Row kRows[] = {
    // A daemon killed before salloc asks would hold the allocation pending
    // for ever: the controller pings every node each SlurmdTimeout / 3 and
    // grants no job a node that does not answer. So the daemon is killed
    // once the allocation is granted, before scheduler-cluster starts: the
    // launch there fails, and its jobs move to the nodes still up.
    {"slurmd killed before the launch", "kill-slurmd", "start-slurmd",
     {S::StartHeld, S::WaitAllocated, S::Fault, S::Release}, 1, true, Runs::All, 30, 30},
    {"slurmd stopped before the launch", "stop-slurmd", "start-slurmd",
     {S::Fault, S::Start}, 1, true, Runs::All, 30, 30},
    {"slurmd killed during the run and started again", "kill-slurmd", "start-slurmd",
     {S::Start, S::WaitVictimRunning, S::Fault, S::Undo}, 0, false, Runs::All, 15, 30},
    {"slurmd killed for good during the run", "kill-slurmd", "start-slurmd",
     {S::Start, S::WaitVictimRunning, S::Fault}, 1, true, Runs::Unstarted, 90, 200},
    // Without --no-kill, Slurm ends the whole allocation once it holds the
    // victim down (10 to 15 s after its slurmd was killed, here), and every
    // srun ends alike: the node named failed is the one Slurm holds down.
    // The victim's scheduler cannot be told to stop until its slurmd is back
    // (the row's end starts it), so what it had not started (its second
    // wave, 30 s after its first) is not said to have not run.
    {"slurmd killed for good, without --no-kill", "kill-slurmd", "start-slurmd",
     {S::StartKillable, S::WaitVictimRunning, S::Fault}, 1, true, Runs::Any, 30, 300, -1, false, nullptr, true,
     "jobs not seen to start, on nodes that fell silent: "},
    {"slurmstepd killed", "kill-stepd", nullptr,
     {S::Start, S::WaitVictimRunning, S::Fault}, 1, true, Runs::Unstarted, 20, 30},
    {"link cut for seconds across the node's jobs' end", "cut-link", "restore-link",
     {S::Start, S::WaitVictimRunning, S::Fault, S::WaitVictimIdle, S::Undo}, 0, false, Runs::All, 15, 20},
    {"link cut across the node's jobs' end until it is DOWN", "cut-link", "restore-link",
     {S::Start, S::WaitVictimRunning, S::Fault, S::WaitVictimIdle, S::WaitVictimDown, S::Undo}, 1, true,
     Runs::Unstarted, 15, 20,
     // Slurm has taken the node out of the allocation: a check that sees it
     // so ends its srun (1), unless the link comes back first and srun hears
     // its step's end, every job having run (0).
     0},
    // Two waves of 20 s, and the victim's unstarted wave moved after them:
    // about 60 s of work from the fault on.
    {"link cut for good", "cut-link", "restore-link",
     {S::Start, S::WaitVictimRunning, S::Fault}, 1, true, Runs::Unstarted, 90, 200, -1, true},
    {"controller killed and started again", "kill-ctld", "start-ctld",
     {S::Start, S::WaitVictimRunning, S::WaitStateSaved, S::Fault, S::Undo}, 0, false, Runs::All, 15, 30},
    // The controller gone for good, and then the victim's step lost: no
    // check is answered, so the loss is not seen from Slurm; the victim is
    // ended past its list's predicted end and grace (2 waves of 60 s as the
    // scheduler counts them: 142 s), and its unstarted jobs cannot be moved,
    // for no step can be created without the controller (60 s more at most;
    // here srun said at once that it could not reach the controller, and the
    // run ended 169 s after the step was lost).
    {"controller gone for good, and a lost step", "kill-ctld", "start-ctld",
     {S::Start, S::WaitVictimRunning, S::WaitStateSaved, S::Fault, S::KillVictimStepd}, 1, true, Runs::Any, 240, 60},
    // The login host cut off for good: no node is heard, so each falls
    // silent and is ended past its list's predicted end and grace (32 s);
    // nothing can move, and the jobs no node was seen to start are not said
    // to have not run, for they ran there unseen. salloc waits for the
    // controller until the link is restored.
    {"login host cut off for good, then restored", "cut-login", "restore-login",
     {S::Start, S::WaitVictimRunning, S::Fault, S::WaitClusterEnded, S::Undo}, 1, true, Runs::Any, 30, 10, -1,
     false, "jobs that did not run"},
    {"scancel during the start", nullptr, nullptr,
     {S::Start, S::WaitAllocated, S::Scancel}, 1, false, Runs::Any, 10, 30},
    {"scancel while the jobs run", nullptr, nullptr,
     {S::Start, S::WaitVictimRunning, S::Scancel}, 1, false, Runs::Any, 10, 30},
    // Stopped for good, the node's scheduler launches no more: past its
    // list's predicted end (2 waves of 10 s as the scheduler counts them,
    // whatever the probe's scale) and the grace (10 s and a tenth, 32 s in
    // all) its srun is ended as a failed node's, and its second wave runs on
    // the nodes still up; its first wave's jobs, the probes, ran to their end.
    {"the node's scheduler stopped", nullptr, nullptr,
     {S::Start, S::WaitVictimRunning, S::StopVictimScheduler}, 1, true, Runs::All, 45, 10},
    // The victim's step killed in its second wave: the second wave's end is
    // not seen, and it runs again once (its probes may still end on the
    // victim, which the killed step daemon no longer tracks); the first wave
    // provably ended, since the second started on the same processors, so
    // no job of it runs twice.
    {"--rerun-lost after the node's first wave ended", "kill-stepd", nullptr,
     {S::StartRerunLost, S::WaitVictimSecondWave, S::Fault}, 1, true, Runs::RerunOnce, 20, 30},
    // The same with commands: the victim's batch is fed no more, and the
    // rest of the queue runs on the nodes still up.
    {"slurmstepd killed, commands", "kill-stepd", nullptr,
     {S::StartCommands, S::WaitVictimRunning, S::Fault}, 1, true, Runs::Unstarted, 20, 30},
    // A node's batch stopped for good: it sends no record, and 5 s after its
    // last (--node-timeout) its srun is ended as a failed node's; the jobs it
    // never got run on the nodes still up, and its own, the probes, ran to
    // their end.
    {"the node's batch stopped, commands", nullptr, nullptr,
     {S::StartCommands, S::WaitVictimRunning, S::StopVictimScheduler}, 1, true, Runs::All, 20, 30},
    // Every job prints each kind of line the login host reads from a node,
    // records with the run's own token among them: the account holds, no
    // node is failed for them, and with the victim's step killed its jobs
    // not seen to end, and only those, run again.
    {"a job prints every line the login host reads, commands", nullptr, nullptr,
     {S::StartForgingCommands}, 0, false, Runs::All, 20, 30, -1, false, "scheduler-cluster: node"},
    {"a job prints every line the login host reads, slurmstepd killed, commands", "kill-stepd", nullptr,
     {S::StartForgingCommands, S::WaitVictimRunning, S::Fault}, 1, true, Runs::RerunOnce, 20, 30},
    // The login host cut off while the jobs end, and for longer than their
    // --timeout: each node's batch waits for its next job and meanwhile
    // takes each end as it comes: no job is said to have timed out, which
    // would fail the run.
    {"the next job late past --timeout, commands", "cut-login", "restore-login",
     {S::StartCommandsTimeout, S::WaitVictimRunning, S::Fault, S::WaitVictimIdle, S::WaitPastTimeout, S::Undo}, 0,
     false, Runs::All, 20, 30},
    {"Ctrl-C once while a step is stuck", "kill-stepd", nullptr,
     {S::Start, S::WaitVictimRunning, S::Fault, S::Interrupt}, 130, false, Runs::Any, 5, 30},
    {"Ctrl-C twice while a step is stuck", "kill-stepd", nullptr,
     {S::Start, S::WaitVictimRunning, S::Fault, S::Interrupt, S::Pause, S::Interrupt}, 130, false, Runs::Any, 3, 30},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    bool upper = true;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        upper = false;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, ClusterFault, ::testing::ValuesIn(kRows), rowName);

}  // namespace
