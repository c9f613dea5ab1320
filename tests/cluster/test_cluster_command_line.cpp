// scheduler-cluster without a cluster: its command line, its refusal to run
// outside an allocation, and how it reads what scontrol reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cluster/allocation.h"
#include "support/child_process.h"

namespace {

const std::string kUsage = std::string("usage: ") + CLUSTER_PATH +
                           "  SCHEDULE_TYPE  SECONDS...\n"
                           "Where: SCHEDULE_TYPE = 0 means \"first come first serve\"\n"
                           "       SCHEDULE_TYPE = 1 means \"shortest job first\"\n"
                           "       SCHEDULE_TYPE = 2 means \"longest job first\"\n";

TEST(ClusterCommandLine, ReadsItAsTheSchedulerDoes) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool inAllocation;
        std::string err;
    };
    const std::string outside =
        "scheduler-cluster: not inside a Slurm allocation (SLURM_JOB_ID is not set): run it under salloc or "
        "from an sbatch script\n";
    const Case cases[] = {
        {"no argument", {}, true, kUsage},
        {"a schedule type and no job", {"1"}, true, kUsage},
        {"schedule type 3", {"3", "5"}, true, kUsage},
        {"a negative schedule type", {"-1", "5"}, true, kUsage},
        {"a schedule type that saturates", {"99999999999", "5"}, true, kUsage},
        {"the usage goes first, even outside an allocation", {"7", "1"}, false, kUsage},
        {"a good command line outside an allocation", {"1", "5", "3"}, false, outside},
        {"a schedule type read as atoi reads it", {" +2x", "5"}, false, outside},
    };
    for (const Case& c : cases) {
        if (c.inAllocation) {
            setEnvironmentVariable("SLURM_JOB_ID", "12345");
        } else {
            unsetenv("SLURM_JOB_ID");
        }
        std::vector<std::string> command = {CLUSTER_PATH};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ProgramRun run = runProgram(command, RunOptions{});
        EXPECT_EQ(run.status, 2) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
    }
    unsetenv("SLURM_JOB_ID");
}

TEST(ClusterAllocation, ReadsProcessorIdLists) {
    struct Case {
        const char* text;
        bool parses;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {"0", true, {0}},
        {"0-3", true, {0, 1, 2, 3}},
        {"0-1,8,14-15", true, {0, 1, 8, 14, 15}},
        {"16-17", true, {16, 17}},
        {"", false, {}},
        {"3-1", false, {}},
        {"1,", false, {}},
        {"1-", false, {}},
        {"a", false, {}},
        {"1 2", false, {}},
        {"9999999999", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> ids;
        EXPECT_EQ(parseIdList(c.text, &ids), c.parses) << c.text;
        if (c.parses) {
            EXPECT_EQ(ids, c.ids) << c.text;
        }
    }
}

TEST(ClusterAllocation, FindsTheNodeGroupsOfAJob) {
    const std::string twoNodes =
        "JobId=3 JobName=interactive NodeList=n[1-2] NumNodes=2 NumCPUs=2 ReqNodeList=(null)   "
        "Nodes=n1 CPU_IDs=0-6 Mem=0 GRES=   Nodes=n2 CPU_IDs=7-13 Mem=0 GRES= MinCPUsNode=1";
    std::vector<NodeGroup> groups;
    ASSERT_TRUE(parseNodeGroups(twoNodes, &groups));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].nodes, "n1");
    EXPECT_EQ(groups[0].processors, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(groups[1].nodes, "n2");
    EXPECT_EQ(groups[1].processors, (std::vector<int>{7, 8, 9, 10, 11, 12, 13}));

    ASSERT_TRUE(parseNodeGroups("JobId=4 NumNodes=3 Nodes=c[01-03] CPU_IDs=16-19 Mem=0", &groups));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].nodes, "c[01-03]");
    EXPECT_EQ(groups[0].processors, (std::vector<int>{16, 17, 18, 19}));

    EXPECT_FALSE(parseNodeGroups("JobId=5 JobState=PENDING NodeList=(null) NumNodes=1", &groups));
    EXPECT_FALSE(parseNodeGroups("JobId=6 Nodes=n1 CPU_IDs=x Mem=0", &groups));
}

}  // namespace
