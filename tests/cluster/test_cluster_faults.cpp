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

#include "cluster/child.h"
#include "support/child_process.h"
#include "support/hang_guard.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using namespace cluster;

// One step of a row, in order. The waits are for events of the run, so
// that no order depends on a sleep.
enum class Step {
    Fault,               // the row's fault verb of local-slurm.sh, on the victim
    Undo,                // the verb that undoes it
    Start,               // salloc starts the run
    StartHeld,           // salloc starts the run held before scheduler-cluster
    Release,             // the held run goes on to scheduler-cluster
    WaitVictimRunning,   // every slot of the victim runs a job
    WaitVictimIdle,      // no job of the run on the victim any more
    WaitVictimDown,      // slurmctld holds the victim DOWN
    WaitAllocated,       // the allocation is granted
    Scancel,             // scancel of the allocation
    Interrupt,           // SIGINT to scheduler-cluster
    Pause,               // 0.3 s, as between two presses of Ctrl-C
    WaitStateSaved,      // slurmctld saved its job state after the step before
};

// The jobs that must have run by the probes' records.
enum class Runs {
    All,        // every job, once
    Unstarted,  // at least every job but those the victim had started
    Any,        // none need to (the allocation was cancelled)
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
};

std::string program(const char* name) {
    std::string found = findOnPath(name);
    return found.empty() ? std::string("/usr/bin/") + name : found;
}

std::vector<std::string> lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
}

std::string lastLines(const std::string& text, std::size_t count) {
    std::vector<std::string> all = lines(text);
    std::string tail;
    for (std::size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i) tail += "  " + all[i] + "\n";
    return tail;
}

ProgramRun script(const std::vector<std::string>& arguments) {
    std::vector<std::string> full = {LOCAL_SLURM_SCRIPT};
    full.insert(full.end(), arguments.begin(), arguments.end());
    return runProgram(full, RunOptions{});
}

std::string folderOfCluster() {
    const char* dir = std::getenv("LOCAL_SLURM_DIR");
    return dir != nullptr ? dir : "";
}

// Host name by the inode of its network namespace, from the namespaces
// file local-slurm.sh writes.
std::map<ino_t, std::string> hostsByNamespace() {
    std::map<ino_t, std::string> hosts;
    std::ifstream in(folderOfCluster() + "/namespaces");
    std::string name;
    std::string path;
    while (in >> name >> path) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0) hosts[info.st_ino] = name;
    }
    return hosts;
}

// The daemons' pids that local-slurm.sh recorded.
std::set<pid_t> daemons() {
    std::set<pid_t> found;
    std::ifstream in(folderOfCluster() + "/pids");
    std::string name;
    pid_t pid = 0;
    while (in >> name >> pid) found.insert(pid);
    return found;
}

struct Process {
    pid_t pid;
    std::string host;
    std::string exe;
};

// The parent of `pid`, or 0 once it has gone (read with stdio: a stream
// of a process that ends while it is read may throw).
pid_t parentOf(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return 0;
    char text[1024] = {};
    std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char* close = std::strrchr(text, ')');
    if (length == 0 || close == nullptr) return 0;
    char state = 0;
    int parent = 0;
    return std::sscanf(close + 1, " %c %d", &state, &parent) == 2 ? static_cast<pid_t>(parent) : 0;
}

// Every process on the cluster's hosts but the daemons, their own children
// (slurmctld's slurmscriptd) and this test.
std::vector<Process> runningOnHosts() {
    std::map<ino_t, std::string> hosts = hostsByNamespace();
    std::set<pid_t> skip = daemons();
    std::set<pid_t> daemonPids = skip;
    skip.insert(getpid());
    std::vector<Process> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::atoi(name.c_str()));
        struct stat info {};
        if (skip.count(pid) != 0 || daemonPids.count(parentOf(pid)) != 0 ||
            stat((entry.path() / "ns" / "net").c_str(), &info) != 0) {
            continue;
        }
        auto host = hosts.find(info.st_ino);
        if (host == hosts.end()) continue;
        std::error_code ignored;
        found.push_back({pid, host->second, fs::read_symlink(entry.path() / "exe", ignored).string()});
    }
    return found;
}

std::string describe(const std::vector<Process>& processes) {
    std::string text;
    for (const Process& p : processes) text += " " + p.host + ":" + std::to_string(p.pid) + ":" + p.exe;
    return text;
}

int countOn(const std::vector<Process>& processes, const std::string& host, const fs::path& exe) {
    int count = 0;
    for (const Process& p : processes) count += p.host == host && fs::path(p.exe) == exe;
    return count;
}

std::vector<std::string> nodeNames() {
    std::vector<std::string> names;
    for (const std::string& line : lines(runProgram({program("sinfo"), "-h", "-N", "-o", "%N"}, RunOptions{}).out)) {
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

// Polls `done` every 50 ms until it holds or the hang guard of `seconds`
// passes.
template <typename Condition>
bool within(double seconds, Condition done) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds * slowdownFactor());
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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
    // back into service where Slurm holds it down; false after 40 s.
    bool makeWhole() {
        return within(40, [&] {
            std::string state = runProgram({program("sinfo"), "-h", "-n", victim, "-o", "%t"}, RunOptions{}).out;
            if (state.rfind("down", 0) == 0 || state.rfind("drain", 0) == 0) {
                runProgram({program("scontrol"), "update", "nodename=" + victim, "state=resume"}, RunOptions{});
            }
            return allIdle();
        });
    }

    bool allIdle() {
        ProgramRun info = runProgram({program("sinfo"), "-h", "-N", "-o", "%t"}, RunOptions{});
        std::vector<std::string> states = lines(info.out);
        if (states.size() != nodes.size()) return false;
        for (const std::string& state : states) {
            if (state != "idle") return false;
        }
        return runProgram({program("squeue"), "-h"}, RunOptions{}).out.empty();
    }
};

// A held run's shell waits for the file `gate` before it becomes
// scheduler-cluster: the allocation is granted and the run not yet begun.
pid_t startRun(const fs::path& folder, const std::string& name, int nodeCount, const std::vector<int>& jobs,
               const fs::path& gate) {
    std::vector<std::string> command = {program("salloc"), "--quiet", "--no-kill", "-J", name, "-N",
                                        std::to_string(nodeCount), "--exclusive"};
    if (!gate.empty()) {
        command.insert(command.end(), {"/bin/sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done; shift; exec \"$@\"",
                                       "sh", gate.string()});
    }
    command.insert(command.end(), {(folder / "scheduler-cluster").string(), "0"});
    for (int seconds : jobs) command.push_back(std::to_string(seconds));
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = (folder / "out.txt").string();
    std::string err = (folder / "err.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t salloc = -1;
    if (posix_spawn(&salloc, argv[0], &actions, nullptr, argv.data(), environ) != 0) salloc = -1;
    posix_spawn_file_actions_destroy(&actions);
    return salloc;
}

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
    fs::path probe = folder / "busyWork_64.exe";
    fs::path cluster = folder / "scheduler-cluster";

    // What came before (a healthy case that stopped a daemon, the row before)
    // may leave a node completing or held down for a while: a row starts on
    // a whole cluster, or its allocation would wait.
    ASSERT_TRUE(makeWhole()) << "the cluster is not idle 40 s before the row:\n"
                             << runProgram({program("sinfo"), "-N"}, RunOptions{}).out;
    pid_t salloc = -1;
    int status = -1;
    bool ended = false;
    auto reap = [&] {
        if (ended || salloc <= 0) return ended;
        int raw = 0;
        if (waitpid(salloc, &raw, WNOHANG) == salloc) {
            ended = true;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        return ended;
    };
    Clock::time_point last = Clock::now();
    for (Step step : row.steps) {
        switch (step) {
        case Step::Fault: {
            ProgramRun done = script({row.fault, victim});
            EXPECT_EQ(done.status, 0) << row.fault << ": " << done.err;
            pendingUndo = row.undo;
            break;
        }
        case Step::Undo:
            script({row.undo, victim});
            pendingUndo = nullptr;
            break;
        case Step::Start:
        case Step::StartHeld:
            salloc = startRun(folder, jobName(), static_cast<int>(nodes.size()), jobs,
                              step == Step::StartHeld ? folder / "gate" : fs::path());
            ASSERT_GT(salloc, 0);
            break;
        case Step::Release:
            std::ofstream(folder / "gate").close();
            break;
        case Step::WaitVictimRunning:
            EXPECT_TRUE(within(30, [&] { return countOn(runningOnHosts(), victim, probe) == victimSlots || reap(); }))
                << "the victim's jobs never ran";
            break;
        case Step::WaitVictimIdle:
            EXPECT_TRUE(within(30, [&] { return countOn(runningOnHosts(), victim, probe) == 0 || reap(); }));
            break;
        case Step::WaitVictimDown:
            EXPECT_TRUE(within(60, [&] {
                std::string state = runProgram({program("sinfo"), "-h", "-n", victim, "-o", "%t"}, RunOptions{}).out;
                return state.rfind("down", 0) == 0 || reap();
            })) << "slurmctld never held " << victim << " DOWN";
            break;
        case Step::WaitAllocated:
            EXPECT_TRUE(within(30, [&] {
                return !runProgram({program("squeue"), "-h", "-n", jobName(), "-t", "R"}, RunOptions{}).out.empty() ||
                       reap();
            }));
            break;
        case Step::Scancel:
            runProgram({program("scancel"), "--name=" + jobName()}, RunOptions{});
            break;
        case Step::Interrupt:
            for (const Process& p : runningOnHosts()) {
                if (fs::path(p.exe) == cluster) kill(p.pid, SIGINT);
            }
            break;
        case Step::WaitStateSaved: {
            // slurmctld writes its state seconds after a change; a
            // controller killed before that has never heard of the job.
            fs::path state = folderOfCluster() + "/state/job_state";
            auto since = fs::file_time_type::clock::now();
            EXPECT_TRUE(within(30, [&] {
                std::error_code ignored;
                return fs::last_write_time(state, ignored) > since;
            })) << "slurmctld saved no state";
            break;
        }
        case Step::Pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            break;
        }
        last = Clock::now();
    }

    // Observed well past the bound, so that the record says what the run
    // does even where it is too slow; then whatever is left is ended.
    within(std::max(3 * row.bound, 30.0), reap);
    double took = secondsSince(last);
    if (!reap()) {
        kill(salloc, SIGKILL);
        int raw = 0;
        waitpid(salloc, &raw, 0);
    }
    std::string out = readWhole(folder / "out.txt");
    std::string err = readWhole(folder / "err.txt");
    int ran = recordCount();
    std::printf("[ ROW      ] %s: status %d after %.1f s%s, %d of %zu jobs ran; last lines:\n%s%s", row.name, status,
                took, ended ? "" : " (still running, killed)", ran, jobs.size(), lastLines(out, 3).c_str(),
                lastLines(err, 6).c_str());

    EXPECT_TRUE(ended) << "salloc still ran " << took << " s after the last step";
    bool alternative = row.orStatus >= 0 && status == row.orStatus;
    if (alternative) {
        EXPECT_EQ(ran, static_cast<int>(jobs.size())) << "the other outcome runs every job";
    } else {
        EXPECT_EQ(status, row.status) << err;
    }
    EXPECT_LE(took, row.bound) << "seconds from the last step to the run's end";
    if (row.victimNamed && !alternative) {
        bool named = false;
        for (const std::string& line : lines(err)) {
            named = named || (line.rfind("scheduler-cluster: ", 0) == 0 && line.find(victim) != std::string::npos);
        }
        EXPECT_TRUE(named) << "no line of scheduler-cluster's names " << victim << "\n" << err;
    }
    if (row.runs == Runs::All) {
        EXPECT_EQ(ran, static_cast<int>(jobs.size()));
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
    ASSERT_TRUE(whole) << "the cluster is not idle 40 s after the row:\n"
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
    {"scancel during the start", nullptr, nullptr,
     {S::Start, S::WaitAllocated, S::Scancel}, 1, false, Runs::Any, 10, 30},
    {"scancel while the jobs run", nullptr, nullptr,
     {S::Start, S::WaitVictimRunning, S::Scancel}, 1, false, Runs::Any, 10, 30},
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
