// scheduler-cluster and the scheduler under a real Slurm cluster on this
// machine, as tests/cluster/local-slurm.sh starts it (SLURM_CONF names it;
// the tests run on its login host): every node a share of the processors of
// its own. The probe stands in for the job program beside the scheduler and
// records the processor each job ran on, which names the node whose share
// holds it.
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
#include "cluster/child.h"
#include "dispatch/node_split.h"
#include "intake/ordering.h"
#include "support/child_process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Node {
    std::string name;
    std::vector<int> share;  // the processors Slurm may give out on it
};

struct ProbeRecord {
    std::string argument;
    unsigned long long mask;
};

std::string path(const char* name) {
    std::string found = findOnPath(name);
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
        std::vector<int> reserved;
        for (const std::string& word : words(line)) {
            if (word.rfind("NodeName=", 0) == 0) node.name = word.substr(9);
            if (word.rfind("CPUTot=", 0) == 0) total = std::atoi(word.c_str() + 7);
            if (word.rfind("CPUSpecList=", 0) == 0) parseIdList(word.substr(12), &reserved);
        }
        for (int cpu = 0; cpu < total; ++cpu) {
            if (std::find(reserved.begin(), reserved.end(), cpu) == reserved.end()) node.share.push_back(cpu);
        }
        if (!node.name.empty()) nodes.push_back(node);
    }
    return nodes;
}

// The node whose share holds the one processor of `mask`, or -1.
int nodeOfMask(const std::vector<Node>& nodes, unsigned long long mask) {
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        for (int cpu : nodes[n].share) {
            if (mask == (1ull << cpu)) return static_cast<int>(n);
        }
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
        fs::copy_file(PROBE_PATH, folder / "busyWork_64.exe");
        setEnvironmentVariable("PROBE_RECORDS", records.string().c_str());
        setEnvironmentVariable("PROBE_MS_PER_SECOND", "100");
    }

    // Whatever a failed case left: its allocations, by the name every
    // allocation of these tests has, and scheduler-cluster, by its path.
    void TearDown() override {
        runProgram({path("scancel"), "--name=" + jobName()}, RunOptions{});
        for (pid_t pid : processesRunning(folder / "scheduler-cluster")) kill(pid, SIGKILL);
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
    ProgramRun inAllocation(const std::vector<std::string>& command) {
        std::vector<std::string> full = {path("salloc"), "--quiet", "-J", jobName(), "-N",
                                         std::to_string(nodes.size()), "--exclusive"};
        full.insert(full.end(), command.begin(), command.end());
        return runProgram(full, RunOptions{});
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
                        "--exclusive", "-o", (folder / "batch.out").string(), "-e", (folder / "batch.err").string(),
                        script.string()},
                       RunOptions{});
        std::string jobId = submitted.out.substr(0, submitted.out.find_first_of(";\n"));
        ProgramRun run{-1, "", submitted.err};
        if (submitted.status != 0 || jobId.empty()) return run;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
            if (in) found.push_back(record);
        }
        return found;
    }

    // Each node's list as the model splits `jobs`, already in policy order.
    std::vector<std::vector<std::int32_t>> predictedLists(const std::vector<std::int32_t>& jobs) {
        std::vector<int> slotCounts;
        for (const Node& node : nodes) slotCounts.push_back(slotsOf(node));
        std::vector<int> nodeOfJob(jobs.size());
        splitJobs(jobs.data(), static_cast<int>(jobs.size()), slotCounts.data(), static_cast<int>(nodes.size()),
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
            ASSERT_TRUE(parseNodeGroups(run.out, &groups)) << what << "\n" << run.out;
            ASSERT_EQ(groups.size(), 1u) << what;
            std::vector<int> allocated = groups[0].processors;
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
                EXPECT_EQ(nodeOfMask(nodes, mask), static_cast<int>(n)) << where << ": " << own[l];
            }
            EXPECT_EQ(launched, predicted[n]) << where;
        }
        EXPECT_EQ(prefixed, lines(run.out).size()) << what << ": a line without a node's name\n" << run.out;

        // What really ran, by the probes' own account.
        std::vector<std::vector<std::int32_t>> ran(nodes.size());
        for (const ProbeRecord& record : readRecords()) {
            int n = nodeOfMask(nodes, record.mask);
            ASSERT_GE(n, 0) << what << ": a job ran on mask " << std::hex << record.mask;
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
    EXPECT_NE(noSrun.err.find("scheduler-cluster: starting srun for node " + nodes[0].name +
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
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    EXPECT_NE(run.err.find(last + ": failing here\n"), std::string::npos) << run.err;
    std::vector<std::vector<std::int32_t>> predicted = predictedLists(jobs);
    std::size_t others = 0;
    for (std::size_t n = 0; n + 1 < nodes.size(); ++n) others += predicted[n].size();
    EXPECT_EQ(readRecords().size(), others) << run.out;
}

// salloc running scheduler-cluster on jobs of a minute each, one per slot,
// started in the background with its output in `log`.
pid_t startLongRun(const fs::path& folder, const std::string& name, int nodeCount, int slots) {
    std::vector<std::string> command = {path("salloc"), "--quiet", "-J", name, "-N", std::to_string(nodeCount),
                                        "--exclusive", (folder / "scheduler-cluster").string(), "0"};
    for (int i = 0; i < slots; ++i) command.push_back("600");  // a minute each at the probe's scale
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

// scancel of the allocation, or an interrupt of scheduler-cluster, ends every
// job of every node within 2 s (the jobs would last a minute).
TEST_F(ClusterRun, EndingTheRunEndsEveryJob) {
    struct Case {
        const char* name;
        int signal;  // sent to scheduler-cluster; 0 for scancel of the allocation
        int status;  // salloc's, which is scheduler-cluster's; -1 for any
    };
    const Case cases[] = {
        {"scancel", 0, -1},
        {"SIGTERM to scheduler-cluster", SIGTERM, 130},
        {"Ctrl-C (SIGINT) to scheduler-cluster", SIGINT, 130},
    };
    int slots = totalSlots();
    fs::path probe = folder / "busyWork_64.exe";
    for (const Case& c : cases) {
        std::string name = jobName();
        pid_t salloc = startLongRun(folder, name, static_cast<int>(nodes.size()), slots);
        ASSERT_GT(salloc, 0) << c.name;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
        } else {
            for (pid_t pid : cluster) kill(pid, c.signal);
        }
        while ((!processesRunning(probe).empty() || !processesRunning(folder / "scheduler").empty()) &&
               std::chrono::steady_clock::now() - ended < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
        EXPECT_LT(took, 2.0) << c.name << ": seconds to the last job's end";
        EXPECT_TRUE(processesRunning(probe).empty()) << c.name;
        EXPECT_TRUE(processesRunning(folder / "scheduler").empty()) << c.name;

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

}  // namespace
