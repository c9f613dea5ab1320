// scheduler-cluster and the scheduler under a real Slurm cluster on this
// machine, as tests/cluster/local-slurm.sh starts it (SLURM_CONF names it;
// the tests run on its login host): every node a share of the processors of
// its own. The probe stands in for the job program beside the scheduler and
// records the processor each job ran on and, in its record's name, the node
// (where the machine has fewer processors than nodes, nodes share them).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cluster/allocation.h"
#include "batch/joblog_reader.h"
#include "core/joblog_history.h"
#include "core/node_split.h"
#include "core/processor_topology.h"
#include "core/ordering.h"
#include "support/child_process.h"
#include "support/cluster_fault_steps.h"
#include "support/hang_guard.h"
#include "tools/child_capture.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace cluster;

struct Node {
    std::string name;
    std::vector<int> share;  // the processors Slurm may give out on it
};

struct ProbeRecord {
    std::string argument;
    unsigned long long mask;
    std::string node;  // SLURMD_NODENAME of the job's step
};

std::string path(const char* name) {
    std::string found = tools::findOnPath(name);
    return found.empty() ? std::string("/usr/bin/") + name : found;
}

unsigned maskOf(const std::vector<int>& processors) {
    unsigned mask = 0;
    for (int cpu : processors) mask |= 1u << cpu;
    return mask;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> found;
    for (std::string word; in >> word;) found.push_back(word);
    return found;
}

std::vector<std::string> lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> found;
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
}

// The cluster's nodes from `scontrol -o show node`: each one's processors
// are those of the machine less its CpuSpecList.
std::vector<Node> clusterNodes() {
    ProgramRun run = runProgram({path("scontrol"), "-o", "show", "node"}, RunOptions{});
    std::vector<Node> nodes;
    for (const std::string& line : lines(run.out)) {
        Node node;
        int total = 0;
        ProcessorIds reserved = {0, 0};
        for (const std::string& word : words(line)) {
            if (word.rfind("NodeName=", 0) == 0) node.name = word.substr(9);
            if (word.rfind("CPUTot=", 0) == 0) total = std::atoi(word.c_str() + 7);
            if (word.rfind("CPUSpecList=", 0) == 0) parseIdList(word.substr(12), &reserved);
        }
        for (int cpu = 0; cpu < total && cpu < 16; ++cpu) {
            if (((reserved.low >> cpu) & 1u) == 0) node.share.push_back(cpu);
        }
        if (!node.name.empty()) nodes.push_back(node);
    }
    return nodes;
}

// Whether `mask` is one processor of `node`'s share.
bool isOneOfShare(const Node& node, unsigned long long mask) {
    for (int cpu : node.share) {
        if (mask == (1ull << cpu)) return true;
    }
    return false;
}

// The index of the node named `name`, or -1.
int nodeNamed(const std::vector<Node>& nodes, const std::string& name) {
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (nodes[n].name == name) return static_cast<int>(n);
    }
    return -1;
}

// The lines of `out` that node `name` wrote, without the prefix.
std::vector<std::string> linesOfNode(const std::string& out, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& line : lines(out)) {
        if (line.rfind(name + ": ", 0) == 0) found.push_back(line.substr(name.size() + 2));
    }
    return found;
}

std::string listText(const std::vector<std::int32_t>& jobs) {
    std::string text;
    for (std::int32_t seconds : jobs) text += std::to_string(seconds) + " ";
    return text;
}

// Processes whose program is `program`, found by path, never by name.
std::vector<pid_t> processesRunning(const fs::path& program) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        fs::path exe = fs::read_symlink(entry.path() / "exe", ignored);
        if (!ignored && exe == program) found.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
    return found;
}

class ClusterRun : public ::testing::Test {
protected:
    fs::path folder;
    fs::path records;
    std::vector<Node> nodes;

    void SetUp() override {
        // Only .ci/run's cluster stage runs these, with the cluster up: a
        // missing cluster is a failure, not a reason to pass.
        ASSERT_NE(std::getenv("SLURM_CONF"), nullptr) << "start a cluster with tests/cluster/local-slurm.sh up N";
        nodes = clusterNodes();
        ASSERT_FALSE(nodes.empty()) << "scontrol shows no node";
        static int counter = 0;
        folder = fs::temp_directory_path() /
                 ("scheduler-cluster-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        records = folder / "records";
        fs::create_directories(records);
        fs::copy_file(CLUSTER_PATH, folder / "scheduler-cluster");
        fs::copy_file(SCHEDULER_PATH, folder / "scheduler");
        fs::copy_file(BATCH_PATH, folder / "scheduler-batch");
        fs::copy_file(PROBE_PATH, folder / "busyWork_64.exe");
        setEnvironmentVariable("PROBE_RECORDS", records.string().c_str());
        setEnvironmentVariable("PROBE_MS_PER_SECOND", "100");
    }

    // Whatever a failed case left: its allocations, by the name every
    // allocation of these tests has, and scheduler-cluster, by its path.
    void TearDown() override {
        runProgram({path("scancel"), "--name=" + jobName()}, RunOptions{});
        for (const char* program : {"scheduler-cluster", "scheduler", "scheduler-batch", "busyWork_64.exe"}) {
            for (pid_t pid : processesRunning(folder / program)) kill(pid, SIGKILL);
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static std::string jobName() { return "cluster-test-" + std::to_string(getpid()); }

    int slotsOf(const Node& node) { return std::min(static_cast<int>(node.share.size()), 16); }

    int totalSlots() {
        int total = 0;
        for (const Node& node : nodes) total += slotsOf(node);
        return total;
    }

    // `salloc -N <all nodes> --exclusive` running `command`.
    ProgramRun inAllocation(const std::vector<std::string>& command, int deadlineSeconds = 40) {
        std::vector<std::string> full = {path("salloc"), "--quiet", "-J", jobName(), "-N",
                                         std::to_string(nodes.size()), "--exclusive", "--no-kill"};
        full.insert(full.end(), command.begin(), command.end());
        RunOptions options;
        options.deadlineSeconds = deadlineSeconds;
        return runProgram(full, options);
    }

    // `command` as the one line of an sbatch script for all the nodes,
    // exclusive, waited for by polling squeue (sbatch -W returns seconds
    // late); the status is the job's exit code as scontrol shows it.
    ProgramRun inBatchScript(const std::vector<std::string>& command) {
        fs::path script = folder / "batch.sh";
        {
            std::ofstream out(script);
            out << "#!/bin/sh\nexec";
            for (const std::string& word : command) out << " '" << word << "'";
            out << "\n";
        }
        ProgramRun submitted =
            runProgram({path("sbatch"), "--parsable", "-J", jobName(), "-N", std::to_string(nodes.size()),
                        "--exclusive", "--no-kill", "-o", (folder / "batch.out").string(), "-e",
                        (folder / "batch.err").string(), script.string()},
                       RunOptions{});
        std::string jobId = submitted.out.substr(0, submitted.out.find_first_of(";\n"));
        ProgramRun run{-1, "", submitted.err};
        if (submitted.status != 0 || jobId.empty()) return run;
        auto deadline = std::chrono::steady_clock::now() + hangGuard(60);
        while (std::chrono::steady_clock::now() < deadline &&
               !runProgram({path("squeue"), "-h", "-j", jobId, "-t", "PD,CF,R,CG,S"}, RunOptions{}).out.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ProgramRun job = runProgram({path("scontrol"), "-o", "show", "job", jobId}, RunOptions{});
        for (const std::string& word : words(job.out)) {
            if (word.rfind("ExitCode=", 0) == 0) run.status = std::atoi(word.c_str() + 9);
        }
        std::ifstream out(folder / "batch.out");
        std::ifstream err(folder / "batch.err");
        std::stringstream outText;
        std::stringstream errText;
        outText << out.rdbuf();
        errText << err.rdbuf();
        run.out = outText.str();
        run.err = errText.str();
        return run;
    }

    std::vector<ProbeRecord> readRecords() {
        std::vector<ProbeRecord> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(records)) {
            std::ifstream in(entry.path());
            ProbeRecord record{};
            in >> record.argument >> std::hex >> record.mask;
            std::string name = entry.path().filename().string();
            record.node = name.substr(0, name.find('-'));
            if (in) found.push_back(record);
        }
        return found;
    }

    // Each node's list as the model splits `jobs`, already in policy order.
    std::vector<std::vector<std::int32_t>> predictedLists(const std::vector<std::int32_t>& jobs) {
        std::vector<int> slotCounts;
        for (const Node& node : nodes) slotCounts.push_back(slotsOf(node));
        std::vector<int> nodeOfJob(jobs.size());
        std::vector<std::int64_t> durations(jobs.begin(), jobs.end());
        splitJobs(durations.data(), static_cast<int>(jobs.size()), slotCounts.data(), static_cast<int>(nodes.size()),
                  nodeOfJob.data());
        std::vector<std::vector<std::int32_t>> lists(nodes.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            lists[static_cast<std::size_t>(nodeOfJob[i])].push_back(jobs[i]);
        }
        return lists;
    }
};

// `srun -c K scheduler` inside an allocation of K processors: the banner
// shows exactly the processors scontrol says Slurm allocated, and every job
// ran on one of them.
TEST_F(ClusterRun, SrunGivesTheSchedulerExactlyItsAllocation) {
    for (const Node& node : nodes) {
        int share = static_cast<int>(node.share.size());
        for (int count : {1, std::min(share, 3), share}) {
            fs::remove_all(records);
            fs::create_directories(records);
            std::string k = std::to_string(count);
            std::vector<std::string> command = {path("salloc"), "--quiet", "-J", jobName(), "-N", "1", "-w", node.name, "-c", k,
                                                "/bin/sh", "-c",
                                                "scontrol -o -d show job \"$SLURM_JOB_ID\"; exec \"$0\" \"$@\"",
                                                path("srun"), "-n", "1", "-c", k, (folder / "scheduler").string(),
                                                "0"};
            for (int i = 0; i <= count; ++i) command.push_back("1");
            ProgramRun run = runProgram(command, RunOptions{});
            std::string what = node.name + " with " + k + " processors";
            ASSERT_EQ(run.status, 0) << what << "\n" << run.out << run.err;

            std::vector<NodeGroup> groups;
            ASSERT_TRUE(parseNodeGroups(run.out, &groups, nullptr)) << what << "\n" << run.out;
            ASSERT_EQ(groups.size(), 1u) << what;
            EXPECT_EQ(groups[0].processors.above, 0) << what;
            std::vector<int> allocated;
            for (int cpu = 0; cpu < 16; ++cpu) {
                if ((groups[0].processors.low >> cpu) & 1u) allocated.push_back(cpu);
            }
            EXPECT_EQ(static_cast<int>(allocated.size()), count) << what;
            for (int cpu : allocated) {
                EXPECT_NE(std::find(node.share.begin(), node.share.end(), cpu), node.share.end())
                    << what << ": processor " << cpu << " is not the node's";
            }
            char banner[80];
            std::snprintf(banner, sizeof banner, "processAffinityMask=%#6.4x, processorCount=%d, ",
                          maskOf(allocated), count);
            EXPECT_NE(run.out.find(banner), std::string::npos) << what << ": expected " << banner << "\n" << run.out;

            std::vector<ProbeRecord> ran = readRecords();
            EXPECT_EQ(static_cast<int>(ran.size()), count + 1) << what;
            for (const ProbeRecord& record : ran) {
                bool oneOfThem = false;
                for (int cpu : allocated) oneOfThem = oneOfThem || record.mask == (1ull << cpu);
                EXPECT_TRUE(oneOfThem) << what << ": a job ran on mask " << std::hex << record.mask;
            }
        }
    }
}

// Every job runs exactly once, on a processor of the node the model gave it
// to, and each node's scheduler runs its list in the order given.
TEST_F(ClusterRun, RunsTheSplitTheModelPredicts) {
    struct Case {
        int scheduleType;
        bool fromBatchScript;  // sbatch instead of salloc
    };
    const Case cases[] = {{0, false}, {1, false}, {2, false}, {1, true}};
    int slots = totalSlots();
    for (const Case& c : cases) {
        int type = c.scheduleType;
        fs::remove_all(records);
        fs::create_directories(records);
        std::vector<std::int32_t> jobs;
        for (int i = 0; i < 2 * slots + 1; ++i) jobs.push_back((i * 7 + 3) % 5);
        std::vector<std::string> command = {(folder / "scheduler-cluster").string(), std::to_string(type)};
        for (std::int32_t seconds : jobs) command.push_back(std::to_string(seconds));
        ProgramRun run = c.fromBatchScript ? inBatchScript(command) : inAllocation(command);
        std::string what = std::string(c.fromBatchScript ? "sbatch" : "salloc") + ", schedule type " +
                           std::to_string(type);
        ASSERT_EQ(run.status, 0) << what << "\n" << run.out << run.err;
        EXPECT_EQ(run.err, "") << what;

        orderJobs(jobs.data(), static_cast<int>(jobs.size()), type);
        std::vector<std::vector<std::int32_t>> predicted = predictedLists(jobs);
        std::size_t prefixed = 0;
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            std::vector<std::string> own = linesOfNode(run.out, nodes[n].name);
            prefixed += own.size();
            std::string where = what + ", " + nodes[n].name;
            if (predicted[n].empty()) {
                EXPECT_TRUE(own.empty()) << where;
                continue;
            }
            ASSERT_GE(own.size(), 3u) << where << "\n" << run.out;
            char banner[80];
            std::snprintf(banner, sizeof banner, "processAffinityMask=%#6.4x, processorCount=%d, ",
                          maskOf(nodes[n].share), static_cast<int>(nodes[n].share.size()));
            EXPECT_EQ(own[0].rfind(banner, 0), 0u) << where << ": " << own[0];
            EXPECT_EQ(own[2], "Scheduling job duartion times: " + listText(predicted[n])) << where;
            std::vector<std::int32_t> launched;
            for (std::size_t l = 3; l < own.size(); ++l) {
                int seconds = 0;
                unsigned mask = 0;
                ASSERT_EQ(std::sscanf(own[l].c_str(), "launched %d second job on processor with mask %x", &seconds,
                                      &mask),
                          2)
                    << where << ": " << own[l];
                launched.push_back(seconds);
                EXPECT_TRUE(isOneOfShare(nodes[n], mask)) << where << ": " << own[l];
            }
            EXPECT_EQ(launched, predicted[n]) << where;
        }
        EXPECT_EQ(prefixed, lines(run.out).size()) << what << ": a line without a node's name\n" << run.out;

        // What really ran, by the probes' own account.
        std::vector<std::vector<std::int32_t>> ran(nodes.size());
        for (const ProbeRecord& record : readRecords()) {
            int n = nodeNamed(nodes, record.node);
            ASSERT_GE(n, 0) << what << ": a job ran on node '" << record.node << "'";
            EXPECT_TRUE(isOneOfShare(nodes[static_cast<std::size_t>(n)], record.mask))
                << what << ": a job on " << record.node << " ran on mask " << std::hex << record.mask;
            ran[static_cast<std::size_t>(n)].push_back(std::atoi(record.argument.c_str()));
        }
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            std::vector<std::int32_t> expected = predicted[n];
            std::sort(expected.begin(), expected.end());
            std::sort(ran[n].begin(), ran[n].end());
            EXPECT_EQ(ran[n], expected) << what << ", the jobs that ran on " << nodes[n].name;
        }
    }
}

// A node whose scheduler fails makes the status the highest of the nodes'.
TEST_F(ClusterRun, ANodeThatFailsSetsTheStatus) {
    std::string last = nodes.back().name;
    // The job program missing: every node's scheduler reports each job.
    fs::remove(folder / "busyWork_64.exe");
    ProgramRun missing = inAllocation({(folder / "scheduler-cluster").string(), "0", "1"});
    EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
    EXPECT_NE(missing.err.find(nodes[0].name + ": CreateProcess failed on error 2: No such file or directory\n"),
              std::string::npos)
        << missing.err;
    fs::copy_file(PROBE_PATH, folder / "busyWork_64.exe");

    // No srun on PATH: no node can be started, each is reported and counts as 1.
    fs::create_directories(folder / "bin");
    fs::create_symlink(path("scontrol"), folder / "bin" / "scontrol");
    std::string searchPath = std::getenv("PATH");
    setEnvironmentVariable("PATH", (folder / "bin").string().c_str());
    ProgramRun noSrun = inAllocation({(folder / "scheduler-cluster").string(), "0", "1", "1"});
    setEnvironmentVariable("PATH", searchPath.c_str());
    EXPECT_EQ(noSrun.status, 1) << noSrun.out << noSrun.err;
    EXPECT_NE(noSrun.err.find("scheduler-cluster: finding srun on PATH for node " + nodes[0].name +
                              " failed: No such file or directory\n"),
              std::string::npos)
        << noSrun.err;

    // The last node's scheduler ends with status 3; the others run theirs.
    fs::rename(folder / "scheduler", folder / "scheduler.real");
    {
        std::ofstream wrapper(folder / "scheduler");
        wrapper << "#!/bin/sh\n"
                << "[ \"$SLURMD_NODENAME\" = " << last << " ] && { echo 'failing here' >&2; exit 3; }\n"
                << "exec \"$(dirname \"$0\")/scheduler.real\" \"$@\"\n";
    }
    fs::permissions(folder / "scheduler", fs::perms::owner_all);
    std::vector<std::string> command = {(folder / "scheduler-cluster").string(), "0"};
    std::vector<std::int32_t> jobs;
    for (int i = 0; i < totalSlots(); ++i) jobs.push_back(1);
    for (std::int32_t seconds : jobs) command.push_back(std::to_string(seconds));
    ProgramRun run = inAllocation(command);
    // srun's status 3 is not scheduler-cluster's: a node failed, and the
    // status says so with 1.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(last + ": failing here\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("scheduler-cluster: node " + last +
                           " failed: its srun ended with status 3 before its scheduler started\n"),
              std::string::npos)
        << run.err;
    // Its jobs go to the other nodes, or, with none, are named as not run.
    std::vector<std::vector<std::int32_t>> predicted = predictedLists(jobs);
    std::size_t others = 0;
    for (std::size_t n = 0; n + 1 < nodes.size(); ++n) others += predicted[n].size();
    std::size_t moved = nodes.size() > 1 ? predicted.back().size() : 0;
    EXPECT_EQ(readRecords().size(), others + moved) << run.out << run.err;
    if (nodes.size() == 1) {
        EXPECT_NE(run.err.find("scheduler-cluster: jobs that did not run: #1 (1 s)"), std::string::npos) << run.err;
    }
}

pid_t spawnLogged(const fs::path& folder, std::vector<std::string> command);

// salloc (as --no-kill, as the README asks) running scheduler-cluster with
// `options`, schedule type 0 and `jobs`, started in the background with its
// output in salloc.log.
pid_t startRun(const fs::path& folder, const std::string& name, int nodeCount, const std::vector<std::string>& jobs,
               const std::vector<std::string>& options = {}) {
    std::vector<std::string> command = {path("salloc"), "--quiet", "-J", name, "-N", std::to_string(nodeCount),
                                        "--exclusive", "--no-kill", (folder / "scheduler-cluster").string()};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("0");
    command.insert(command.end(), jobs.begin(), jobs.end());
    return spawnLogged(folder, command);
}

// Starts `command` in the background with both its streams in salloc.log.
pid_t spawnLogged(const fs::path& folder, std::vector<std::string> command) {
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (folder / "salloc.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t salloc = -1;
    if (posix_spawn(&salloc, argv[0], &actions, nullptr, argv.data(), environ) != 0) salloc = -1;
    posix_spawn_file_actions_destroy(&actions);
    return salloc;
}

// Waits up to 90 s until every node is idle and nothing is queued: a node
// whose step was stopped and went on again completes for a while, and a run
// started meanwhile would wait for it.
bool awaitClusterIdle(std::size_t nodeCount) {
    auto deadline = std::chrono::steady_clock::now() + hangGuard(90);
    while (!clusterIdle(nodeCount) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return clusterIdle(nodeCount);
}

// Jobs of a minute each (at the probe's scale), one per slot.
pid_t startLongRun(const fs::path& folder, const std::string& name, int nodeCount, int slots) {
    return startRun(folder, name, nodeCount, std::vector<std::string>(static_cast<std::size_t>(slots), "600"));
}

// scancel of the allocation, an interrupt of scheduler-cluster, or the death
// of its parent, ends every job of every node within 2 s (the jobs would last
// a minute), and scheduler-cluster with them.
TEST_F(ClusterRun, EndingTheRunEndsEveryJob) {
    struct Case {
        const char* name;
        int signal;     // sent to scheduler-cluster, or to salloc; 0 for scancel of the allocation
        bool toSalloc;  // the signal goes to salloc, scheduler-cluster's parent
        int status;     // salloc's, which is scheduler-cluster's; -1 for any
    };
    const Case cases[] = {
        {"scancel", 0, false, -1},
        {"SIGTERM to scheduler-cluster", SIGTERM, false, 128 + SIGTERM},
        {"Ctrl-C (SIGINT) to scheduler-cluster", SIGINT, false, 128 + SIGINT},
        {"SIGHUP to scheduler-cluster", SIGHUP, false, 128 + SIGHUP},
        {"salloc, scheduler-cluster's parent, killed", SIGKILL, true, -1},
    };
    int slots = totalSlots();
    fs::path probe = folder / "busyWork_64.exe";
    for (const Case& c : cases) {
        ASSERT_TRUE(awaitClusterIdle(nodes.size())) << c.name << ": the cluster is not idle 90 s after the case before\n"
                                        << runProgram({path("sinfo"), "-N"}, RunOptions{}).out;
        std::string name = jobName();
        pid_t salloc = startLongRun(folder, name, static_cast<int>(nodes.size()), slots);
        ASSERT_GT(salloc, 0) << c.name;
        auto deadline = std::chrono::steady_clock::now() + hangGuard(20);
        while (static_cast<int>(processesRunning(probe).size()) < slots &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ProgramRun queue = runProgram({path("squeue"), "-h", "-n", name, "-o", "%i"}, RunOptions{});
        std::string jobId = queue.out.substr(0, queue.out.find('\n'));
        EXPECT_EQ(static_cast<int>(processesRunning(probe).size()), slots) << c.name << ": jobs running before";
        std::vector<pid_t> cluster = processesRunning(folder / "scheduler-cluster");
        EXPECT_EQ(cluster.size(), 1u) << c.name;

        auto ended = std::chrono::steady_clock::now();
        if (c.signal == 0) {
            ProgramRun cancel = runProgram({path("scancel"), jobId}, RunOptions{});
            EXPECT_EQ(cancel.status, 0) << "scancel " << jobId << ": " << cancel.err;
        } else if (c.toSalloc) {
            kill(salloc, c.signal);
        } else {
            for (pid_t pid : cluster) kill(pid, c.signal);
        }
        while ((!processesRunning(probe).empty() || !processesRunning(folder / "scheduler").empty() ||
                !processesRunning(folder / "scheduler-cluster").empty()) &&
               std::chrono::steady_clock::now() - ended < hangGuard(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
        EXPECT_LT(took, 2.0) << c.name << ": seconds to the last job's end";
        std::printf("%s: every job and scheduler-cluster ended %.2f s later\n", c.name, took);
        EXPECT_TRUE(processesRunning(probe).empty()) << c.name;
        EXPECT_TRUE(processesRunning(folder / "scheduler").empty()) << c.name;
        EXPECT_TRUE(processesRunning(folder / "scheduler-cluster").empty()) << c.name;

        // salloc ends with scheduler-cluster, or once its allocation is
        // revoked; whatever happened, it and the allocation go before the
        // next case.
        int status = 0;
        pid_t reaped = 0;
        for (int i = 0; i < 200 && reaped == 0; ++i) {
            reaped = waitpid(salloc, &status, WNOHANG);
            if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (reaped == 0) {
            ADD_FAILURE() << c.name << ": salloc still runs 10 s later";
            kill(salloc, SIGKILL);
            waitpid(salloc, &status, 0);
        } else if (c.status >= 0) {
            EXPECT_TRUE(WIFEXITED(status)) << c.name;
            EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
        }
        runProgram({path("scancel"), "--name=" + name}, RunOptions{});
        for (pid_t pid : processesRunning(folder / "scheduler-cluster")) kill(pid, SIGKILL);
    }
}

// The process of `pid`'s parent, from /proc, or -1.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// Those of `pids` whose environment names node `name` as slurmstepd gives it.
std::vector<pid_t> onNode(const std::vector<pid_t>& pids, const std::string& name) {
    std::vector<pid_t> found;
    for (pid_t pid : pids) {
        std::string environ = readWhole("/proc/" + std::to_string(pid) + "/environ");
        std::string entry = std::string("SLURMD_NODENAME=") + name;
        std::size_t at = environ.find(entry + '\0');
        if (at != std::string::npos && (at == 0 || environ[at - 1] == '\0')) found.push_back(pid);
    }
    return found;
}

// Waits up to `limit` for `pid` (a child) to end; gives its wait status and
// returns the seconds it took, or kills it and returns -1.
double awaitExit(pid_t pid, std::chrono::seconds limit, int* status) {
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < limit) {
        if (waitpid(pid, status, WNOHANG) == pid) {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, status, 0);
    return -1;
}

// Waits up to 20 s until `count` processes run `program`.
bool awaitRunning(const fs::path& program, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + hangGuard(20);
    while (processesRunning(program).size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return processesRunning(program).size() >= count;
}

// Waits up to 20 s until no process runs `program`.
bool awaitNoneRunning(const fs::path& program) {
    auto deadline = std::chrono::steady_clock::now() + hangGuard(20);
    while (!processesRunning(program).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return processesRunning(program).empty();
}

// Whether `pid` runs slurmstepd (Debian names it slurmstepd-wlm).
bool isStepDaemon(pid_t pid) {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return !error && exe.filename().string().rfind("slurmstepd", 0) == 0;
}

// The pid of node `name`'s slurmd, as local-slurm.sh recorded it, or -1.
pid_t slurmdOf(const std::string& name) {
    const char* dir = std::getenv("LOCAL_SLURM_DIR");
    if (dir == nullptr) return -1;
    std::istringstream in(readWhole(fs::path(dir) / "pids"));
    for (std::string what, pid; in >> what >> pid;) {
        if (what == "slurmd-" + name) return static_cast<pid_t>(std::atoi(pid.c_str()));
    }
    return -1;
}

// A process that the test stopped, continued in the end whatever happens.
struct Stopped {
    pid_t pid = -1;
    ~Stopped() {
        if (pid > 0) kill(pid, SIGCONT);
    }
};

// A node whose slurmstepd dies while its jobs run: its srun never learns the
// end, so scheduler-cluster finds the step gone by asking Slurm, ends that
// srun, names the node and its jobs, and ends with 1, within the README's
// bound after the fault (12 s, and the time Slurm's commands take). With
// --rerun-lost, and another node up, the jobs lost there run again on it.
TEST_F(ClusterRun, ALostStepEndsTheRunWithinTheBound) {
    const Node& lost = nodes.back();
    int slots = totalSlots();
    for (bool rerun : {false, true}) {
        std::string what = rerun ? "with --rerun-lost" : "by default";
        bool movable = rerun && nodes.size() > 1;
        fs::remove_all(records);
        fs::create_directories(records);
        std::string name = jobName();
        // One wave of 5-second jobs: every job has started when the fault comes.
        std::vector<std::string> options;
        if (rerun) options.push_back("--rerun-lost");
        pid_t salloc = startRun(folder, name, static_cast<int>(nodes.size()),
                                std::vector<std::string>(static_cast<std::size_t>(slots), "50"), options);
        ASSERT_GT(salloc, 0);
        ASSERT_TRUE(awaitRunning(folder / "busyWork_64.exe", static_cast<std::size_t>(slots)))
            << what << "\n" << readWhole(folder / "salloc.log");
        std::vector<pid_t> schedulers = onNode(processesRunning(folder / "scheduler"), lost.name);
        ASSERT_EQ(schedulers.size(), 1u) << lost.name;
        pid_t stepd = parentOf(schedulers[0]);
        ASSERT_GT(stepd, 1);
        ASSERT_TRUE(isStepDaemon(stepd)) << stepd;
        kill(stepd, SIGKILL);

        int status = 0;
        double took = awaitExit(salloc, hangGuard(40), &status);
        std::string log = readWhole(folder / "salloc.log");
        EXPECT_GE(took, 0) << what << ": scheduler-cluster had not ended " << hangGuard(40).count()
                           << " s after the fault\n"
                           << log;
        if (!movable) {
            EXPECT_LT(took, 20.0) << what << "\n" << log;
        }
        std::printf("a lost step on %s, %s: the run ended %.1f s after the fault\n", lost.name.c_str(), what.c_str(),
                    took);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << what << std::hex << status << "\n" << log;
        EXPECT_NE(log.find("scheduler-cluster: node " + lost.name + ": Slurm no longer runs its step"),
                  std::string::npos)
            << what << "\n" << log;
        std::string unseen = "scheduler-cluster: jobs started on node " + lost.name + " whose end was not seen: #";
        EXPECT_EQ(log.find(unseen) != std::string::npos, !movable) << what << "\n" << log;
        EXPECT_TRUE(awaitNoneRunning(folder / "busyWork_64.exe")) << what;
        EXPECT_TRUE(awaitNoneRunning(folder / "scheduler")) << what;
        // The lost node's jobs ran to their end there too, unseen.
        std::size_t again = movable ? predictedLists(std::vector<std::int32_t>(static_cast<std::size_t>(slots), 50))
                                          .back()
                                          .size()
                                    : 0;
        EXPECT_EQ(readRecords().size(), static_cast<std::size_t>(slots) + again) << what << "\n" << log;
        runProgram({path("scancel"), "--name=" + name}, RunOptions{});
    }
}

// A node whose daemon is stopped before the launch: its srun fails after
// Slurm's launch timeout, and the jobs it never started run on the other
// nodes, as further steps, each once its node's first step has ended.
TEST_F(ClusterRun, ANodeStoppedBeforeTheLaunchHasItsJobsMoved) {
    if (nodes.size() < 2) GTEST_SKIP() << "needs 2 nodes: the jobs of a failed node move to another";
    const Node& failing = nodes.back();
    Stopped daemon;
    daemon.pid = slurmdOf(failing.name);
    if (daemon.pid <= 0) GTEST_SKIP() << "needs LOCAL_SLURM_DIR, as cluster/run-tests.sh sets it, to find slurmd";
    std::vector<std::string> command = {(folder / "scheduler-cluster").string(), "0"};
    std::vector<std::int32_t> jobs;
    for (int i = 0; i < totalSlots(); ++i) jobs.push_back(10);
    for (std::int32_t seconds : jobs) command.push_back(std::to_string(seconds));
    ASSERT_EQ(kill(daemon.pid, SIGSTOP), 0);
    ProgramRun run = inAllocation(command);
    kill(daemon.pid, SIGCONT);
    daemon.pid = -1;
    // The controller may have found the daemon silent meanwhile; the cases
    // after this one need the node to answer again.
    auto deadline = std::chrono::steady_clock::now() + hangGuard(120);
    std::string state;
    do {
        state = runProgram({path("sinfo"), "-h", "-N", "-n", failing.name, "-o", "%t"}, RunOptions{}).out;
        if (state.find('*') == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(state.find('*'), std::string::npos) << failing.name << " still does not answer: " << state;

    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The failed launch ends its srun, or, where Slurm has held the node
    // down first (a short SlurmdTimeout), Slurm has taken it out of the
    // allocation: either way the node is named as failed.
    bool named = run.err.find("scheduler-cluster: node " + failing.name + " failed: its srun ended with status ") !=
                     std::string::npos ||
                 run.err.find("scheduler-cluster: node " + failing.name + ": Slurm holds it failed") != std::string::npos;
    EXPECT_TRUE(named) << run.err;
    EXPECT_NE(run.err.find("the jobs that " + failing.name + " never started, as a further step"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("did not run"), std::string::npos) << run.err;
    std::vector<ProbeRecord> ran = readRecords();
    EXPECT_EQ(ran.size(), jobs.size()) << run.out << run.err;
    for (const ProbeRecord& record : ran) {
        EXPECT_NE(record.node, failing.name) << "a job ran on " << failing.name;
    }
}

// Ctrl-C while a node's step does not answer (its slurmstepd stopped):
// once, the escalation to SIGTERM and SIGKILL ends that srun within a few
// seconds; twice, the second goes to SIGKILL at once. srun ends by itself
// on two SIGINTs within one second, so the second comes 1.5 s after the
// first, where only scheduler-cluster's escalation can end the step.
TEST_F(ClusterRun, CtrlCEndsAStuckStep) {
    struct Case {
        const char* name;
        int interrupts;
        double limit;  // seconds from the last interrupt to scheduler-cluster's end
    };
    const Case cases[] = {
        {"Ctrl-C once", 1, 8.0},
        {"Ctrl-C twice", 2, 1.5},
    };
    int slots = totalSlots();
    for (const Case& c : cases) {
        ASSERT_TRUE(awaitClusterIdle(nodes.size())) << c.name << ": the cluster is not idle 90 s after the case before\n"
                                        << runProgram({path("sinfo"), "-N"}, RunOptions{}).out;
        std::string name = jobName();
        pid_t salloc = startLongRun(folder, name, static_cast<int>(nodes.size()), slots);
        ASSERT_GT(salloc, 0) << c.name;
        ASSERT_TRUE(awaitRunning(folder / "busyWork_64.exe", static_cast<std::size_t>(slots)))
            << c.name << "\n" << readWhole(folder / "salloc.log");
        std::vector<pid_t> schedulers = onNode(processesRunning(folder / "scheduler"), nodes.back().name);
        ASSERT_EQ(schedulers.size(), 1u) << c.name;
        Stopped stepd;
        stepd.pid = parentOf(schedulers[0]);
        ASSERT_TRUE(isStepDaemon(stepd.pid)) << stepd.pid;
        ASSERT_EQ(kill(stepd.pid, SIGSTOP), 0);
        std::vector<pid_t> cluster = processesRunning(folder / "scheduler-cluster");
        ASSERT_EQ(cluster.size(), 1u) << c.name;
        kill(cluster[0], SIGINT);
        if (c.interrupts == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            kill(cluster[0], SIGINT);
        }
        int status = 0;
        double took = awaitExit(salloc, hangGuard(30), &status);
        std::string log = readWhole(folder / "salloc.log");
        EXPECT_GE(took, 0) << c.name << ": not ended " << hangGuard(30).count() << " s after the last interrupt\n"
                           << log;
        EXPECT_LT(took, c.limit) << c.name << "\n" << log;
        std::printf("%s with a stuck step: ended %.1f s after the last interrupt\n", c.name, took);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT)
            << c.name << ": wait status " << std::hex << status << "\n" << log;
        // The stopped step goes on again and ends with the allocation.
        kill(stepd.pid, SIGCONT);
        stepd.pid = -1;
        runProgram({path("scancel"), "--name=" + name}, RunOptions{});
        for (pid_t pid : processesRunning(folder / "scheduler-cluster")) kill(pid, SIGKILL);
        EXPECT_TRUE(awaitNoneRunning(folder / "scheduler")) << c.name;
        for (pid_t pid : processesRunning(folder / "scheduler")) kill(pid, SIGKILL);
        for (pid_t pid : processesRunning(folder / "busyWork_64.exe")) kill(pid, SIGKILL);
    }
}

// Two runs at once in one allocation: each names its steps with its own
// process id, so that neither takes the other's; Slurm has the second's
// steps wait for processors (srun asks again at growing intervals: with
// jobs of 2 s the second run here ended about 70 s after the first), and
// both run every job of theirs.
TEST_F(ClusterRun, TwoRunsInOneAllocationKeepTheirOwnSteps) {
    int count = totalSlots();
    std::vector<std::string> command = {"/bin/sh", "-c",
                                        "\"$0\" 0 \"$@\" & first=$!; \"$0\" 0 \"$@\"; second=$?; wait $first; "
                                        "echo \"first $? second $second\"",
                                        (folder / "scheduler-cluster").string()};
    for (int i = 0; i < count; ++i) command.push_back("2");
    ProgramRun run = inAllocation(command, 240);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("first 0 second 0\n"), std::string::npos) << run.out << run.err;
    int ran = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(records)) ran += entry.is_regular_file();
    EXPECT_EQ(ran, 2 * count) << run.err;
}

// Two runs in one allocation, a node held by the first: the first gives n1
// a job for each of its processors, for 30 s; the second, 2 s later, gives
// n1 its one job too, whose step Slurm cannot create while the first run's
// holds n1. After 10 s the second run moves that job to a node it runs
// nothing on, and ends long before the first.
TEST_F(ClusterRun, ASecondRunsListMovesOffANodeTheFirstHolds) {
    if (nodes.size() < 2) GTEST_SKIP() << "needs 2 nodes, has " << nodes.size();
    {
        std::ofstream first(folder / "first.txt");
        for (int i = 0; i < slotsOf(nodes[0]); ++i) first << "30 sleep 30\n";
        std::ofstream(folder / "second.txt") << "1 echo second on $SLURMD_NODENAME\n";
    }
    std::string cluster = (folder / "scheduler-cluster").string();
    std::vector<std::string> command = {
        "/bin/sh", "-c",
        "\"$0\" --static-shares --jobs \"$1\" 0 > /dev/null 2>&1 & first=$!; sleep 2; start=$(date +%s); "
        "\"$0\" --static-shares --jobs \"$2\" 0; second=$?; end=$(date +%s); wait $first; "
        "echo \"first $? second $second after $((end - start)) s\"",
        cluster, (folder / "first.txt").string(), (folder / "second.txt").string()};
    ProgramRun run = inAllocation(command, 120);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("first 0 second 0 after "), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.err.find("scheduler-cluster: node " + nodes[0].name + ": Slurm has not created its step in "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("second on " + nodes[0].name + "\n"), std::string::npos) << run.out;
    std::size_t after = run.out.find(" after ");
    ASSERT_NE(after, std::string::npos) << run.out;
    // The bound and its run, against the first run's 30 s.
    EXPECT_LT(std::atoi(run.out.c_str() + after + 7), 25) << run.out << run.err;
}

// The joblog at `file`, read as scheduler-cluster writes it: with the node.
std::vector<JoblogEntry> joblogAt(const fs::path& file) {
    std::string text = readWhole(file);
    EXPECT_EQ(text.rfind(std::string(kClusterJoblogHeader) + "\n", 0), 0u) << text;
    std::vector<JoblogEntry> entries;
    std::string error;
    EXPECT_TRUE(readJoblogText(text, file.c_str(), &entries, &error)) << error;
    return entries;
}

// A job file's commands on every node: each job runs once, pinned to a
// processor of its node's share; the joblog at the login host has a row for
// each, with the node and the processor the job itself saw; its output comes
// with its node's name, and a job's unfinished line of standard error hides
// no record of the batch.
TEST_F(ClusterRun, RunsAJobFilesCommandsOnEveryNode) {
    int count = 2 * totalSlots();
    {
        std::ofstream file(folder / "jobs.txt");
        file << "1 printf unfinished >&2; sleep 1\n";
        for (int i = 2; i <= count; ++i) {
            file << "1 echo job $SCHEDULER_JOB on $SLURMD_NODENAME "
                    "$(grep Cpus_allowed_list /proc/self/status | cut -f2); sleep 1\n";
        }
    }
    ProgramRun run = inAllocation({(folder / "scheduler-cluster").string(), "--jobs", (folder / "jobs.txt").string(),
                                   "--joblog", (folder / "log.csv").string(), "1"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<JoblogEntry> rows = joblogAt(folder / "log.csv");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(count)) << run.err;
    std::vector<int> runs(static_cast<std::size_t>(count) + 1, 0);
    std::map<std::string, int> jobsOfNode;
    for (const JoblogEntry& row : rows) {
        ASSERT_TRUE(row.job >= 1 && row.job <= count) << row.job;
        ++runs[static_cast<std::size_t>(row.job)];
        EXPECT_TRUE(row.succeeded) << "job " << row.job;
        int node = nodeNamed(nodes, row.node);
        ASSERT_GE(node, 0) << row.node;
        EXPECT_TRUE(isOneOfShare(nodes[static_cast<std::size_t>(node)], 1ull << row.processor))
            << "job " << row.job << " on processor " << row.processor << " of " << row.node;
        ++jobsOfNode[row.node];
        if (row.job == 1) {
            EXPECT_NE(run.err.find(row.node + ": unfinished\n"), std::string::npos) << run.err;
            continue;
        }
        std::string line = row.node + ": job " + std::to_string(row.job) + " on " + row.node + " " +
                           std::to_string(row.processor) + "\n";
        EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    }
    for (int job = 1; job <= count; ++job) EXPECT_EQ(runs[static_cast<std::size_t>(job)], 1) << "job " << job;
    for (const Node& node : nodes) EXPECT_GT(jobsOfNode[node.name], 0) << node.name << " ran no job";
}

// Jobs of K processors, K the largest node's share, one for each node and
// as many of one beside them, fed and with static shares: each job of K
// runs once, on a node whose share has K, pinned there to K processors of
// that share, and every job of one runs once too.
TEST_F(ClusterRun, AJobOfSeveralProcessorsRunsOnOneNodeOnASetOfItsShare) {
    std::size_t widest = 0;
    for (const Node& node : nodes) widest = std::max(widest, node.share.size());
    if (widest < 2) GTEST_SKIP() << "needs a node of 2 processors, the largest has " << widest;
    int wide = static_cast<int>(widest);
    int count = 2 * static_cast<int>(nodes.size());
    {
        std::ofstream file(folder / "jobs.txt");
        for (int i = 1; i <= count; ++i) {
            file << (i % 2 == 1 ? "1x" + std::to_string(wide) : std::string("1"))
                 << " echo job $SCHEDULER_JOB on $SLURMD_NODENAME $(grep Cpus_allowed_list /proc/self/status | cut "
                    "-f2); sleep 1\n";
        }
    }
    for (bool staticShares : {false, true}) {
        std::vector<std::string> command = {(folder / "scheduler-cluster").string(), "--jobs",
                                            (folder / "jobs.txt").string(), "--joblog",
                                            (folder / "log.csv").string(), "0"};
        if (staticShares) command.insert(command.begin() + 1, "--static-shares");
        ProgramRun run = inAllocation(command);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        std::vector<JoblogEntry> rows = joblogAt(folder / "log.csv");
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(count)) << run.err;
        std::vector<int> runs(static_cast<std::size_t>(count) + 1, 0);
        for (const JoblogEntry& row : rows) {
            ASSERT_TRUE(row.job >= 1 && row.job <= count) << row.job;
            ++runs[static_cast<std::size_t>(row.job)];
            EXPECT_TRUE(row.succeeded) << "job " << row.job;
            int node = nodeNamed(nodes, row.node);
            ASSERT_GE(node, 0) << row.node;
            const std::vector<int>& share = nodes[static_cast<std::size_t>(node)].share;
            std::string said = row.node + ": job " + std::to_string(row.job) + " on " + row.node + " ";
            std::size_t at = run.out.find(said);
            ASSERT_NE(at, std::string::npos) << said << "\n" << run.out;
            std::size_t start = at + said.size();
            std::vector<int> set;
            ASSERT_TRUE(readProcessorList(run.out.substr(start, run.out.find('\n', start) - start), &set)) << run.out;
            EXPECT_EQ(set.size(), row.job % 2 == 1 ? widest : 1u) << "job " << row.job << " on " << row.node;
            for (int cpu : set) {
                EXPECT_NE(std::find(share.begin(), share.end(), cpu), share.end())
                    << "job " << row.job << " on processor " << cpu << " of " << row.node;
            }
            EXPECT_EQ(row.processor, set.front()) << "job " << row.job;
        }
        for (int job = 1; job <= count; ++job) {
            EXPECT_EQ(runs[static_cast<std::size_t>(job)], 1) << "job " << job << (staticShares ? ", static" : ", fed");
        }
    }
}

// --resume across the nodes: a run leaves out every job with a row of
// status 0 in the joblog and appends the rows of those it runs.
TEST_F(ClusterRun, ResumeRunsOnlyTheJobsThatDidNotEndWell) {
    fs::path flag = folder / "flag";
    std::ofstream(folder / "jobs.txt") << "1 true\n1 test -e " << flag.string() << "\n1 true\n";
    std::vector<std::string> command = {(folder / "scheduler-cluster").string(), "--jobs",
                                        (folder / "jobs.txt").string(), "--resume", (folder / "log.csv").string(),
                                        "0"};
    ProgramRun first = inAllocation(command);
    EXPECT_EQ(first.status, 1) << first.err;
    std::vector<JoblogEntry> rows = joblogAt(folder / "log.csv");
    ASSERT_EQ(rows.size(), 3u) << first.err;
    for (const JoblogEntry& row : rows) EXPECT_EQ(row.succeeded, row.job != 2) << "job " << row.job;

    std::ofstream(flag.string()) << "";
    ProgramRun second = inAllocation(command);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("scheduler-cluster: 2 jobs skipped, ended with status 0 in " +
                              (folder / "log.csv").string() + "\n"),
              std::string::npos)
        << second.err;
    rows = joblogAt(folder / "log.csv");
    ASSERT_EQ(rows.size(), 4u) << second.err;
    EXPECT_EQ(rows.back().job, 2);
    EXPECT_TRUE(rows.back().succeeded);

    ProgramRun third = inAllocation(command);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.err.find("3 jobs skipped"), std::string::npos) << third.err;
    EXPECT_EQ(joblogAt(folder / "log.csv").size(), 4u);
}

// --retries on every node: each job fails twice and then succeeds (a
// counter file of its own), so that each has three rows, tries 1 to 3, on
// one node, and the run succeeds. --halt now,fail=1 across the nodes: once
// job 1 fails, every node's batch ends its running jobs, each with its row,
// and starts no more; the jobs not started have no row, and are counted.
TEST_F(ClusterRun, RetriesAndHaltHoldAcrossTheNodes) {
    int slots = totalSlots();
    {
        std::ofstream file(folder / "tries.txt");
        for (int i = 1; i <= slots; ++i) {
            fs::path counter = folder / ("counter-" + std::to_string(i));
            file << "1 n=$(cat " << counter.string() << " 2>/dev/null || echo 0); echo $((n + 1)) > "
                 << counter.string() << "; [ $n -ge 2 ]\n";
        }
    }
    ProgramRun tries = inAllocation({(folder / "scheduler-cluster").string(), "--retries", "2", "--jobs",
                                     (folder / "tries.txt").string(), "--joblog", (folder / "tries.csv").string(),
                                     "0"});
    EXPECT_EQ(tries.status, 0) << tries.err;
    std::string text = readWhole(folder / "tries.csv");
    std::vector<JoblogRecord> rows;
    ASSERT_EQ(readJoblogText(text, "\n", &rows), "");
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(3 * slots)) << text << tries.err;
    std::map<int, std::vector<const JoblogRecord*>> byJob;
    for (const JoblogRecord& row : rows) byJob[std::stoi(row.at("job"))].push_back(&row);
    for (const auto& [job, ofJob] : byJob) {
        ASSERT_EQ(ofJob.size(), 3u) << job << "\n" << text;
        for (std::size_t t = 0; t < 3; ++t) {
            EXPECT_EQ(ofJob[t]->at("try"), std::to_string(t + 1)) << text;
            EXPECT_EQ(ofJob[t]->at("exit_status"), t < 2 ? "1" : "0") << text;
            EXPECT_EQ(ofJob[t]->at("node"), ofJob[0]->at("node")) << "a job's tries moved between nodes\n" << text;
        }
    }

    int count = 2 * slots + 1;
    {
        std::ofstream file(folder / "halt.txt");
        file << "1 sleep 5; exit 1\n";
        for (int i = 2; i <= count; ++i) file << "1 sleep 60\n";
    }
    auto began = std::chrono::steady_clock::now();
    ProgramRun halted = inAllocation({(folder / "scheduler-cluster").string(), "--halt", "now,fail=1", "--jobs",
                                      (folder / "halt.txt").string(), "--joblog", (folder / "halt.csv").string(),
                                      "0"});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_EQ(halted.status, 1) << halted.err;
    EXPECT_LT(took, 40) << halted.err;
    text = readWhole(folder / "halt.csv");
    rows.clear();
    ASSERT_EQ(readJoblogText(text, "\n", &rows), "");
    std::map<std::string, int> ofNode;
    for (const JoblogRecord& row : rows) {
        ++ofNode[row.at("node")];
        if (row.at("job") == "1") {
            EXPECT_EQ(row.at("exit_status"), "1") << text;
            continue;
        }
        EXPECT_EQ(row.at("reason"), "ended by --halt now,fail=1") << text;
    }
    // Every node had begun within the 5 s of job 1: each ran a job a slot.
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(slots)) << text << halted.err;
    EXPECT_EQ(ofNode.size(), nodes.size()) << text;
    std::string notStarted = "scheduler-cluster: stopped by --halt now,fail=1: " +
                             std::to_string(count - static_cast<int>(rows.size())) + " jobs not started\n";
    EXPECT_NE(halted.err.find(notStarted), std::string::npos) << halted.err;
}

// The held output modes across the nodes: every job's lines whole and with
// its node's name in front; --group keeps a job's lines together whatever
// the other jobs print meanwhile, --tag heads each with the job's number.
// Each job writes a line, waits and writes another, so that the jobs of
// every node print between one job's two lines.
TEST_F(ClusterRun, HeldOutputKeepsEachJobsLinesWholeAcrossTheNodes) {
    int count = 2 * totalSlots();
    {
        std::ofstream file(folder / "talk.txt");
        for (int i = 1; i <= count; ++i) {
            file << "1 echo j" << i << "-a; sleep 0.5; echo j" << i << "-b; echo j" << i << "-e >&2\n";
        }
    }
    const struct {
        const char* mode;
        bool together;  // a job's two lines one after the other
        bool tagged;
    } cases[] = {{"--group", true, false}, {"--line-buffer", false, false}, {"--tag", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ProgramRun run = inAllocation({(folder / "scheduler-cluster").string(), c.mode, "--jobs",
                                       (folder / "talk.txt").string(), "0"});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines;
        std::istringstream out(run.out);
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * count)) << run.out;
        std::map<int, std::vector<std::size_t>> at;  // a job's lines, where they came
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const std::string& line = lines[k];
            std::size_t colon = line.find(": ");
            ASSERT_NE(colon, std::string::npos) << line;
            std::string node = line.substr(0, colon);
            EXPECT_GE(nodeNamed(nodes, node), 0) << line;
            std::string rest = line.substr(colon + 2);
            int job = 0;
            if (c.tagged) {
                std::size_t tab = rest.find('\t');
                ASSERT_NE(tab, std::string::npos) << line;
                job = std::stoi(rest.substr(0, tab));
                rest = rest.substr(tab + 1);
            }
            ASSERT_EQ(rest.substr(0, 1), "j") << line;
            std::size_t dash = rest.find('-');
            ASSERT_NE(dash, std::string::npos) << line;
            int written = std::stoi(rest.substr(1, dash - 1));
            if (c.tagged) {
                EXPECT_EQ(job, written) << line;
            }
            std::string part = rest.substr(dash + 1);
            EXPECT_TRUE(part == "a" || part == "b") << line;
            at[written].push_back(k);
        }
        ASSERT_EQ(at.size(), static_cast<std::size_t>(count)) << run.out;
        for (const auto& [job, places] : at) {
            ASSERT_EQ(places.size(), 2u) << job << "\n" << run.out;
            EXPECT_LT(places[0], places[1]);
            if (c.together) {
                EXPECT_EQ(places[1], places[0] + 1) << "job " << job << " was cut\n" << run.out;
            }
            EXPECT_NE(run.err.find("j" + std::to_string(job) + "-e\n"), std::string::npos) << run.err;
        }
    }
}

// --contain reaches each node's batch: there a job's parent is outside its
// process namespace, so it sees 0 for it, and the namespace's first process
// is the batch's keeper.
TEST_F(ClusterRun, ContainRunsEachNodesJobsInANamespace) {
    std::ofstream(folder / "jobs.txt") << "1 echo parent $PPID first $(cat /proc/1/comm)\n";
    ProgramRun run = inAllocation({(folder / "scheduler-cluster").string(), "--jobs", (folder / "jobs.txt").string(),
                                   "--contain=required", "0"});
    if (run.status == 2 && run.err.find("scheduler-batch: ") != std::string::npos) {
        GTEST_SKIP() << "the nodes refuse a process namespace: " << run.err;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(": parent 0 first keeper\n"), std::string::npos) << run.out << run.err;
}

}  // namespace
