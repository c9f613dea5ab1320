#include "support/cluster_fault_steps.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tools/child_capture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Host name by the inode of its network namespace, from the namespaces
// file local-slurm.sh writes.
std::map<ino_t, std::string> hostsByNamespace() {
    // stat follows the path to the namespace itself, so its inode equals that of /proc/PID/ns/net
    // for each process inside. A path that cannot be read is left out, and runningOnHosts then
    // passes over that host's processes.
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

// The parent of `pid`, or 0 once it has gone (read with stdio: a stream
// of a process that ends while it is read may throw).
pid_t parentOf(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return 0;
    // The read below takes at most 1023 bytes, so the last byte stays zero and strrchr finds an
    // end.
    char text[1024] = {};
    std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    // The program's name stands in parentheses and may itself hold blanks and parentheses, so only
    // the last one ends it. From "42 (a) b) S 7" what is left is " S 7", and the parent is 7.
    const char* close = std::strrchr(text, ')');
    if (length == 0 || close == nullptr) return 0;
    char state = 0;
    int parent = 0;
    return std::sscanf(close + 1, " %c %d", &state, &parent) == 2 ? static_cast<pid_t>(parent) : 0;
}

// A shell command that prints every kind of line the login host reads from
// a node: a launch line, srun's own error, a record of another run's token,
// and, with the run's token read from the batch's environment, records that
// say each of the `count` jobs ended by SIGKILL, on both streams.
std::string forgingCommand(std::size_t count) {
    return "printf 'launched 1 second job on processor with mask 0x0001\\n'; "
           "echo 'srun: error: the license server did not answer' >&2; "
           "printf '\\nfedcba9876543210fedcba9876543210 end 1 0 0.000 0.001 - 9 1 forged\\n' >&2; "
           "t=$(tr '\\0' '\\n' < /proc/$PPID/environ | sed -n 's/^SCHEDULER_CLUSTER_RECORDS=//p'); n=1; "
           "while [ $n -le " + std::to_string(count) + " ]; do "
           "printf '\\n%s end %s 0 0.000 0.001 - 9 1 forged\\n' \"$t\" $n; "
           "printf '\\n%s end %s 0 0.000 0.001 - 9 1 forged\\n' \"$t\" $n >&2; n=$((n+1)); done";
}

// A held run's shell waits for the file `gate` before it becomes
// scheduler-cluster: the allocation is granted and the run not yet begun.
// As commands, the jobs are a job file of the probe's runs, without the
// shell, so that the probe is each job's own process.
pid_t startRun(const fs::path& folder, const std::string& name, int nodeCount, const std::vector<int>& jobs,
               const fs::path& gate, Step step) {
    std::vector<std::string> command = {program("salloc"), "--quiet", "-J", name, "-N", std::to_string(nodeCount),
                                        "--exclusive"};
    if (step != Step::StartKillable) command.insert(command.begin() + 2, "--no-kill");
    if (!gate.empty()) {
        command.insert(command.end(), {"/bin/sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done; shift; exec \"$@\"",
                                       "sh", gate.string()});
    }
    command.push_back((folder / "scheduler-cluster").string());
    if (step == Step::StartRerunLost) command.push_back("--rerun-lost");
    if (step == Step::StartCommands || step == Step::StartCommandsTimeout) {
        std::ofstream file(folder / "jobs.txt");
        for (int seconds : jobs) file << seconds << " " << (folder / "busyWork_64.exe").string() << " " << seconds << "\n";
        command.insert(command.end(), {"--no-shell", "--jobs", (folder / "jobs.txt").string(), "0"});
        std::vector<std::string> bound = {"--node-timeout", "5"};
        if (step == Step::StartCommandsTimeout) bound = {"--timeout", "8"};
        command.insert(command.end() - 3, bound.begin(), bound.end());
    } else if (step == Step::StartForgingCommands) {
        std::ofstream file(folder / "jobs.txt");
        for (int seconds : jobs) file << seconds << " " << forgingCommand(jobs.size()) << "; exec "
                                      << (folder / "busyWork_64.exe").string() << " " << seconds << "\n";
        command.insert(command.end(), {"--rerun-lost", "--node-timeout", "5", "--jobs", (folder / "jobs.txt").string(),
                                       "0"});
    } else {
        command.push_back("0");
        for (int seconds : jobs) command.push_back(std::to_string(seconds));
    }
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

}  // namespace

std::string program(const char* name) {
    std::string found = tools::findOnPath(name);
    return found.empty() ? std::string("/usr/bin/") + name : found;
}

std::vector<std::string> lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
}

// The comparison comes before the subtraction because sizes are unsigned: 5 lines with a count of
// 2 start at index 3, while 1 line would wrap round to a huge index.
std::string lastLines(const std::string& text, std::size_t count) {
    std::vector<std::string> all = lines(text);
    std::string tail;
    for (std::size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i) tail += "  " + all[i] + "\n";
    return tail;
}

bool clusterIdle(std::size_t nodeCount) {
    ProgramRun info = runProgram({program("sinfo"), "-h", "-N", "-o", "%t"}, RunOptions{});
    std::vector<std::string> states = lines(info.out);
    if (states.size() != nodeCount) return false;
    // The whole word must match: sinfo marks a node that does not respond with a star, and "idle*"
    // is not idle.
    for (const std::string& state : states) {
        if (state != "idle") return false;
    }
    return runProgram({program("squeue"), "-h"}, RunOptions{}).out.empty();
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

// Every process on the cluster's hosts but the daemons, their own children
// (slurmctld's slurmscriptd) and this test.
std::vector<Process> runningOnHosts() {
    std::map<ino_t, std::string> hosts = hostsByNamespace();
    // Two sets, because this test's pid belongs only in `skip`: were it among the daemons' pids,
    // the test's own children, salloc among them, would be left out too.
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
        // A process may end between the listing and these reads. parentOf then gives 0, which is
        // no daemon, and the failed stat drops the process.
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

int recordsOf(const fs::path& folder, const std::string& node) {
    int count = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder / "records", error)) {
        // The dash ends the node's name, so that "n1" does not count the record "n10-3". A folder
        // that cannot be opened counts as 0.
        count += entry.path().filename().string().rfind(node + "-", 0) == 0;
    }
    return count;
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

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool reapRun(FaultRun* run) {
    // A pid is waited for once only, since after reaping the system may give it to another
    // process. Without the check for a positive pid, waitpid(-1) would reap any child of the test.
    if (run->ended || run->salloc <= 0) return run->ended;
    int raw = 0;
    if (waitpid(run->salloc, &raw, WNOHANG) == run->salloc) {
        run->ended = true;
        // The shell's convention: exit status 3 stays 3, and an end by SIGKILL (9) becomes 137.
        run->status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return run->ended;
}

void runFaultStep(Step step, FaultRun* run) {
    fs::path probe = run->folder / "busyWork_64.exe";
    fs::path cluster = run->folder / "scheduler-cluster";
    switch (step) {
    case Step::Fault: {
        ProgramRun done = script({run->fault, run->victim});
        EXPECT_EQ(done.status, 0) << run->fault << ": " << done.err;
        *run->pendingUndo = run->undo;
        break;
    }
    case Step::Undo:
        script({run->undo, run->victim});
        *run->pendingUndo = nullptr;
        break;
    case Step::Start:
    case Step::StartRerunLost:
    case Step::StartCommands:
    case Step::StartForgingCommands:
    case Step::StartCommandsTimeout:
    case Step::StartHeld:
    case Step::StartKillable:
        run->salloc = startRun(run->folder, run->jobName, run->nodeCount, run->jobs,
                               step == Step::StartHeld ? run->folder / "gate" : fs::path(), step);
        ASSERT_GT(run->salloc, 0);
        break;
    case Step::Release:
        std::ofstream(run->folder / "gate").close();
        break;
    case Step::WaitVictimRunning:
        EXPECT_TRUE(within(30, [&] { return countOn(runningOnHosts(), run->victim, probe) == run->victimSlots || reapRun(run); }))
            << "the victim's jobs never ran";
        break;
    case Step::WaitVictimSecondWave:
        EXPECT_TRUE(within(30, [&] {
            return (recordsOf(run->folder, run->victim) >= run->victimSlots &&
                    countOn(runningOnHosts(), run->victim, probe) == run->victimSlots) ||
                   reapRun(run);
        })) << "the victim's second wave never ran";
        break;
    case Step::WaitClusterEnded:
        EXPECT_TRUE(within(90, [&] { return countOn(runningOnHosts(), "login", cluster) == 0 || reapRun(run); }))
            << "scheduler-cluster still ran 90 s after the step before";
        break;
    case Step::KillVictimStepd: {
        ProgramRun done = script({"kill-stepd", run->victim});
        EXPECT_EQ(done.status, 0) << "kill-stepd: " << done.err;
        break;
    }
    case Step::StopVictimScheduler: {
        int stopped = 0;
        for (const Process& p : runningOnHosts()) {
            bool ours = fs::path(p.exe) == run->folder / "scheduler" || fs::path(p.exe) == run->folder / "scheduler-batch";
            if (p.host == run->victim && ours) stopped += kill(p.pid, SIGSTOP) == 0;
        }
        EXPECT_EQ(stopped, 1) << "the victim's scheduler or batch";
        break;
    }
    case Step::WaitVictimIdle:
        EXPECT_TRUE(within(30, [&] { return countOn(runningOnHosts(), run->victim, probe) == 0 || reapRun(run); }));
        break;
    case Step::WaitVictimDown:
        EXPECT_TRUE(within(60, [&] {
            std::string state = runProgram({program("sinfo"), "-h", "-n", run->victim, "-o", "%t"}, RunOptions{}).out;
            return state.rfind("down", 0) == 0 || reapRun(run);
        })) << "slurmctld never held " << run->victim << " DOWN";
        break;
    case Step::WaitAllocated:
        EXPECT_TRUE(within(30, [&] {
            return !runProgram({program("squeue"), "-h", "-n", run->jobName, "-t", "R"}, RunOptions{}).out.empty() ||
                   reapRun(run);
        }));
        break;
    case Step::Scancel:
        runProgram({program("scancel"), "--name=" + run->jobName}, RunOptions{});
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
    case Step::WaitPastTimeout:
        std::this_thread::sleep_until(run->lastStepEnd + std::chrono::seconds(10));
        break;
    }
    run->lastStepEnd = Clock::now();
}
