// scheduler-cluster without a cluster: its command line, its refusal to run
// outside an allocation, and how it reads what scontrol reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cluster/allocation.h"
#include "cluster/batch_records.h"
#include "cluster/batch_plan.h"
#include "cluster/node_feed.h"
#include "cluster/node_runs.h"
#include "cluster/slurm_watch.h"
#include "core/processor_topology.h"
#include "batch/joblog_reader.h"
#include "core/joblog_history.h"
#include "platform/journal_file.h"
#include "support/child_process.h"
#include "support/hang_guard.h"
#include "tools/child_capture.h"
#include "tools/option_table.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace cluster;

// The options' lines come from the tools' one table, with -h among them.
const std::string kUsage =
    std::string("usage: ") + CLUSTER_PATH + "  [--rerun-lost]  SCHEDULE_TYPE  SECONDS...\n" + "       " + CLUSTER_PATH +
    "  [--rerun-lost]  [OPTIONS]  --jobs FILE  SCHEDULE_TYPE\n" + "       " + CLUSTER_PATH +
    "  -h | --help | --version\n"
    "Where: SCHEDULE_TYPE = 0 means \"first come first serve\"\n"
    "       SCHEDULE_TYPE = 1 means \"shortest job first\"\n"
    "       SCHEDULE_TYPE = 2 means \"longest job first\"\n"
    "Runs SECONDS as the scheduler would, or with --jobs FILE's lines with scheduler-batch,\n"
    "over the nodes of a Slurm allocation: run it under salloc, or from an sbatch script.\n"
    "The options but --rerun-lost are for the commands of --jobs; each goes on to every\n"
    "node's batch but --joblog, --resume, --static-shares, --node-timeout and --halt.\n" +
    tools::optionLines(tools::clusterTable());

// What a wrong command line gets on standard error.
std::string wrong(const char* why) { return std::string("scheduler-cluster: ") + why + "\n" + kUsage; }

TEST(ClusterCommandLine, ReadsItStrictlyAndNamesWhatIsWrong) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool inAllocation;
        int status;
        std::string out;
        std::string err;
    };
    const std::string outside =
        "scheduler-cluster: not inside a Slurm allocation (SLURM_JOB_ID is not set): run it under salloc or "
        "from an sbatch script\n";
    const Case cases[] = {
        {"no argument", {}, true, 2, "", wrong("no SCHEDULE_TYPE and no duration")},
        {"a schedule type and no job", {"1"}, true, 2, "", wrong("no duration to run")},
        {"schedule type 3", {"3", "5"}, true, 2, "", wrong("SCHEDULE_TYPE needs a number from 0 to 2, not \"3\"")},
        {"a negative schedule type", {"-1", "5"}, true, 2, "",
         wrong("SCHEDULE_TYPE needs a number from 0 to 2, not \"-1\"")},
        {"a schedule type that is no number", {" +2x", "5"}, true, 2, "",
         wrong("SCHEDULE_TYPE needs a number from 0 to 2, not \" +2x\"")},
        {"a word for a duration", {"1", "5", "abc"}, true, 2, "",
         wrong("a duration is a whole number of seconds, not \"abc\"")},
        {"an unknown option, inside an allocation or not", {"--bogus", "1", "5"}, false, 2, "",
         wrong("unknown option --bogus")},
        {"--rerun-lost twice", {"--rerun-lost", "1", "5", "--rerun-lost"}, true, 2, "",
         wrong("--rerun-lost is given twice")},
        {"the usage goes first, even outside an allocation", {"7", "1"}, false, 2, "",
         wrong("SCHEDULE_TYPE needs a number from 0 to 2, not \"7\"")},
        {"a good command line outside an allocation", {"1", "5", "3"}, false, 2, "", outside},
        {"--rerun-lost after the durations", {"1", "5", "--rerun-lost"}, false, 2, "", outside},
        {"durations after --", {"--", "1", "-5", "+3"}, false, 2, "", outside},
        {"help, on standard output", {"--help"}, false, 0, kUsage, ""},
        {"help among other arguments", {"1", "5", "-h"}, true, 0, kUsage, ""},
        {"the version", {"--version"}, false, 0, "scheduler-cluster " SCHEDULER_VERSION "\n", ""},
        {"an option of the commands without --jobs", {"--joblog", "x.csv", "1", "5"}, true, 2, "",
         wrong("--joblog is for the commands of --jobs")},
        {"--jobs and a duration", {"--jobs", "jobs.txt", "1", "5"}, true, 2, "",
         wrong("--jobs takes the jobs from its file: no duration with it")},
        {"--jobs without a schedule type", {"--jobs", "jobs.txt"}, true, 2, "", wrong("no SCHEDULE_TYPE")},
        {"--resume and --joblog", {"--jobs", "jobs.txt", "--resume", "a.csv", "--joblog", "b.csv", "1"}, true, 2, "",
         wrong("--resume appends to its own joblog; no --joblog with it")},
        {"--retries without --jobs", {"--retries", "2", "1", "5"}, true, 2, "",
         wrong("--retries is for the commands of --jobs")},
        {"--retries beyond its range", {"--jobs", "jobs.txt", "--retries=1001", "1"}, true, 2, "",
         wrong("--retries needs a number from 0 to 1000, not \"1001\"")},
        {"--retries that is no number", {"--jobs", "jobs.txt", "--retries", "2x", "1"}, true, 2, "",
         wrong("--retries needs a number from 0 to 1000, not \"2x\"")},
        {"--halt without --jobs", {"--halt", "now,fail=1", "1", "5"}, true, 2, "",
         wrong("--halt is for the commands of --jobs")},
        {"--halt with --static-shares", {"--jobs", "jobs.txt", "--static-shares", "--halt=soon,fail=1", "1"}, true, 2,
         "", wrong("--halt is met through the fed shares: not with --static-shares")},
        {"--group without --jobs", {"--group", "1", "5"}, true, 2, "", wrong("--group is for the commands of --jobs")},
        {"two ways of passing output on", {"--jobs", "jobs.txt", "--group", "--line-buffer", "1"}, true, 2, "",
         wrong("one of --group, --line-buffer and --ungroup only")},
        {"--tag with --ungroup", {"--jobs", "jobs.txt", "--tag", "--ungroup", "1"}, true, 2, "",
         wrong("--tag needs the output held: not with --ungroup")},
        {"--results with --line-buffer", {"--jobs", "jobs.txt", "--results", "out", "--line-buffer", "1"}, true, 2, "",
         wrong("--results writes each job's output to its files: not with --group, --line-buffer or --tag")},
        {"--tag with a value", {"--jobs", "jobs.txt", "--tag=yes", "1"}, true, 2, "", wrong("--tag takes no value, not \"yes\"")},
        {"--halt with a wrong rule", {"--jobs", "jobs.txt", "--halt", "later,fail=1", "1"}, true, 2, "",
         wrong("--halt takes now or soon, then fail=N or success=N (N a count, or N% of the jobs), not "
               "\"later,fail=1\"")},
        {"--contain with a wrong value", {"--jobs", "jobs.txt", "--contain=always", "1"}, true, 2, "",
         wrong("--contain takes required or preferred, not \"always\"")},
        {"--cpus without --jobs", {"--cpus", "2", "1", "5"}, true, 2, "", wrong("--cpus is for the commands of --jobs")},
        {"--cpus 0", {"--jobs", "jobs.txt", "--cpus=0", "1"}, true, 2, "",
         wrong("--cpus needs a number from 1 to 4096, not \"0\"")},
        // The job file is read before Slurm is asked anything.
        {"a malformed job file", {"--jobs", "bad.txt", "1"}, true, 2, "",
         "scheduler-cluster: bad.txt:2: the estimate \"x\" is not a number of seconds (up to three decimals) or -\n"},
        {"an estimate beyond a year after fractional ones", {"--jobs", "long.txt", "1"}, true, 2, "",
         "scheduler-cluster: long.txt:3: the estimate \"31536000.5\" is beyond the ceiling of 31536000 s (a year)\n"},
        {"a missing job file", {"--jobs", "missing.txt", "1"}, true, 2, "",
         "scheduler-cluster: opening the job file missing.txt failed: No such file or directory\n"},
    };
    std::ofstream("bad.txt") << "1 true\nx false\n";
    std::ofstream("long.txt") << "0.25 true\n1.5 false\n31536000.5 true\n";
    for (const Case& c : cases) {
        if (c.inAllocation) {
            setEnvironmentVariable("SLURM_JOB_ID", "12345");
        } else {
            unsetenv("SLURM_JOB_ID");
        }
        std::vector<std::string> command = {CLUSTER_PATH};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ProgramRun run = runProgram(command, RunOptions{});
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
    }
    unsetenv("SLURM_JOB_ID");
}

// What --resume and the joblog are read and held against before Slurm is
// asked anything: a row with a reason (a timeout) is no job done, as in
// scheduler-batch; a torn last row counts as never written; a joblog of
// scheduler-batch, a NUL byte, or a joblog over the job file stop the run
// with status 2, as does a joblog that another run holds. A PATH that finds
// nothing stops the rest at scontrol.
TEST(ClusterCommandLine, TheResumedJoblogIsReadAsTheBatchReadsItAndNeverWrittenOverTheJobFile) {
    const std::string header = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason";
    const std::string noScontrol = "scheduler-cluster: finding scontrol on PATH failed: No such file or directory\n";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // after --jobs resume-jobs.txt
        std::string joblog;                  // written to resume.csv first
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"a timed-out job that exited 0 runs again", {"--resume", "resume.csv", "1"},
         header + ",node\n1,1,0,0.000,2.000,0,,true,timed out after 1 s,n1\n2,1,0,0.000,0.100,0,,true,,n1\n", 1,
         "scheduler-cluster: 1 job skipped, ended with status 0 in resume.csv\n" + noScontrol},
        {"a torn last row", {"--resume", "resume.csv", "1"},
         header + ",node\n1,1,0,0.000,2.000,0,,true,,n1\n2,1,0,0.0", 1,
         "scheduler-cluster: 1 job skipped, ended with status 0 in resume.csv\n" + noScontrol},
        {"a joblog with the processors", {"--resume", "resume.csv", "1"},
         header + ",node,processors\n1,1,0,0.000,2.000,0,,true,,n1,0\n2,1,0,0.000,0.100,0,,true,,n1,\"0,1\"\n", 0,
         "scheduler-cluster: 2 jobs skipped, ended with status 0 in resume.csv\n"},
        {"a joblog of scheduler-batch", {"--resume", "resume.csv", "1"}, header + "\n1,1,0,0.000,2.000,0,,true,\n", 2,
         "scheduler-cluster: resume.csv:1: the header has the fields " + header + ", not scheduler-cluster's " +
             header + ",node,processors,start_epoch_s,try\n"},
        {"a joblog with the try's fields", {"--resume", "resume.csv", "1"},
         header + ",node,processors,start_epoch_s,try\n1,1,0,0.000,2.000,1,,true,,n1,0,1799000000.000,1\n"
                  "1,1,0,2.000,2.100,0,,true,,n1,0,1799000002.000,2\n",
         1, "scheduler-cluster: 1 job skipped, ended with status 0 in resume.csv\n" + noScontrol},
        {"a NUL byte", {"--resume", "resume.csv", "1"}, header + ",node\n1,1,0,0.000,2.000,0,,tr" + std::string(1, '\0') + "ue,,n1\n",
         2, "scheduler-cluster: resume.csv:2: a NUL byte\n"},
        {"the joblog over the job file", {"--joblog", "resume-jobs.txt", "1"}, "", 2,
         "scheduler-cluster: resume-jobs.txt is the job file and would be written as the joblog; no job was run\n"},
        {"a joblog that another run holds, for --resume", {"--resume", "resume.csv", "1"}, "held", 2,
         "scheduler-cluster: the joblog resume.csv is in use by another run\n"},
        {"a joblog that another run holds, for --joblog", {"--joblog", "resume.csv", "1"}, "held", 2,
         "scheduler-cluster: the joblog resume.csv is in use by another run\n"},
    };
    setEnvironmentVariable("SLURM_JOB_ID", "12345");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream("resume-jobs.txt") << "1 true\n2 true\n";
        std::ofstream("resume.csv", std::ios::binary) << c.joblog;
        std::vector<std::string> command = {CLUSTER_PATH, "--jobs", "resume-jobs.txt"};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        RunOptions options;
        options.emptySearchPath = true;
        // Held as a run holds its joblog; the lock ends with the close.
        std::FILE* holder = c.joblog == "held" ? openJournal("resume.csv") : nullptr;
        if (holder != nullptr) {
            EXPECT_TRUE(lockWholeFile(holder, true));
        }
        ProgramRun run = runProgram(command, options);
        if (holder != nullptr) std::fclose(holder);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(readWhole("resume.csv"), c.joblog) << "the joblog was written";
        EXPECT_EQ(readWhole("resume-jobs.txt"), "1 true\n2 true\n");
    }
    unsetenv("SLURM_JOB_ID");
}

// The joblog at the login host as a run opens it and writes its rows: a new
// or emptied one gets the header, a resumed one keeps its whole rows and
// loses a torn last one, and one of a form before (without the processors,
// or without the try's fields) keeps its fields; one of scheduler-batch is
// refused and kept, and each row taken from a node's record of a try follows
// whole, with the job's set: a failed try that runs again has its row and
// leaves its job running, the job's end ends it.
TEST(ClusterJoblogFile, IsOpenedHeldAndWrittenAsWholeRows) {
    const std::string first = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,node\n";
    const std::string second =
        "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,node,processors\n";
    const std::string header = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,node,"
                               "processors,start_epoch_s,try\n";
    const std::string firstRow = "1,1,0,0.000,2.000,0,,true,,n1\n";
    const std::string secondRow = "1,1,0,0.000,2.000,0,,true,,n1,0\n";
    const std::string row = "1,1,0,0.000,2.000,0,,true,,n1,0,1000.000,1\n";
    struct Case {
        const char* name;
        std::string before;  // the file's text; "" for none
        bool append;
        bool opened;
        std::string after;  // with the rows of job 2's two tries written, when opened
    };
    const std::string added = "2,-,3,0.000,0.500,1,,echo b,,n2,\"3-5,8\",1000.000,1\n"
                              "2,-,3,0.500,1.000,0,,echo b,,n2,\"3-5,8\",1000.500,2\n";
    const Case cases[] = {
        {"a new joblog", "", false, true, header + added},
        {"an old joblog, emptied", header + row, false, true, header + added},
        {"a joblog of the first form, emptied", first + firstRow, false, true, header + added},
        {"a resumed joblog", header + row, true, true, header + row + added},
        {"a resumed joblog of the first form", first + firstRow, true, true,
         first + firstRow + "2,-,3,0.000,0.500,1,,echo b,,n2\n2,-,3,0.500,1.000,0,,echo b,,n2\n"},
        {"a resumed joblog of the second form", second + secondRow, true, true,
         second + secondRow + "2,-,3,0.000,0.500,1,,echo b,,n2,\"3-5,8\"\n2,-,3,0.500,1.000,0,,echo b,,n2,\"3-5,8\"\n"},
        {"a resumed joblog with a torn last row", header + row + "2,1,0,0.0", true, true, header + row + added},
        {"a torn header", header.substr(0, 10), true, true, header + added},
        {"a joblog of scheduler-batch", "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n",
         true, false, "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n"},
    };
    std::vector<::BatchJob> commands(2);
    commands[0].command = "true";
    commands[1].command = "echo b";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("cluster-joblog.csv");
        if (!c.before.empty()) std::ofstream("cluster-joblog.csv", std::ios::binary) << c.before;
        cluster::ClusterJoblog joblog;
        ASSERT_EQ(cluster::openClusterJoblog(&joblog, "cluster-joblog.csv", c.append), c.opened);
        if (c.opened) {
            cluster::JobAccount account = cluster::newAccount(2, {1, 2});
            NodeRecord record;
            record.kind = RECORD_TRIED;
            record.row.job = 2;
            record.row.processor = 3;
            record.row.processors = "3-5,8";
            record.row.end = 0.5;
            record.row.exited = true;
            record.row.exitStatus = 1;
            cluster::takeRecord(record, "n2", 0.5, 1000, commands, &account, &joblog);
            EXPECT_EQ(account.started[1], 1);
            EXPECT_EQ(account.ended[1], 0) << "a try that runs again ended its job";
            record.kind = RECORD_END;
            record.row.start = 0.5;
            record.row.end = 1;
            record.row.exitStatus = 0;
            record.row.attempt = 2;
            cluster::takeRecord(record, "n2", 1, 1000, commands, &account, &joblog);
            EXPECT_EQ(account.ended[1], 1);
            EXPECT_EQ(account.ended[0], 0);
            EXPECT_TRUE(cluster::closeClusterJoblog(&joblog));
        }
        EXPECT_EQ(readWhole("cluster-joblog.csv"), c.after);
    }
    std::remove("cluster-joblog.csv");
}

// Slurm's id lists, held as the processors 0 to 15 and a count of the rest:
// a huge range costs nothing, an id named twice counts once.
TEST(ClusterAllocation, ReadsProcessorIdLists) {
    struct Case {
        const char* text;
        bool parses;
        std::uint32_t low;
        std::int64_t above;
    };
    const Case cases[] = {
        {"0", true, 0x1, 0},
        {"0-3", true, 0xf, 0},
        {"0-1,8,14-15", true, 0xc103, 0},
        {"16-17", true, 0, 2},
        {"14-17", true, 0xc000, 2},
        {"0-999999999", true, 0xffff, 999999984},
        {"0-1,0-1,0-1", true, 0x3, 0},
        {"20-30,25-40,3,3", true, 0x8, 21},
        {"100-199,0-999", true, 0xffff, 984},
        {"", false, 0, 0},
        {"3-1", false, 0, 0},
        {"1,", false, 0, 0},
        {"1-", false, 0, 0},
        {"a", false, 0, 0},
        {"1 2", false, 0, 0},
        {"-3", false, 0, 0},
        {"9999999999", false, 0, 0},
        {"0-9999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        ProcessorIds ids = {0, 0};
        EXPECT_EQ(parseIdList(c.text, &ids), c.parses) << c.text;
        if (c.parses) {
            EXPECT_EQ(ids.low, c.low) << c.text;
            EXPECT_EQ(ids.above, c.above) << c.text;
        }
    }
}

// A --no-kill allocation's node list, as squeue prints it, shrinks when
// Slurm takes a failed node out: the watch reads it name by name.
TEST(ClusterAllocation, ExpandsHostLists) {
    struct Case {
        const char* list;
        bool parses;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"n1", true, {"n1"}},
        {"n[1-3]", true, {"n1", "n2", "n3"}},
        {"n[1-2,5],gpu07", true, {"n1", "n2", "n5", "gpu07"}},
        {"n[08-10]", true, {"n08", "n09", "n10"}},
        {"rack[1-2]-n[01-02]", true, {"rack1-n01", "rack1-n02", "rack2-n01", "rack2-n02"}},
        {"", false, {}},
        {"n[1-", false, {}},
        {"n]1", false, {}},
        {"n[a-b]", false, {}},
        {"n[3-1]", false, {}},
        {"n1,,n2", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(expandHostList(c.list, &names), c.parses) << c.list;
        if (c.parses) {
            EXPECT_EQ(names, c.names) << c.list;
        }
    }
}

TEST(ClusterAllocation, FindsTheNodeGroupsOfAJob) {
    const std::string twoNodes =
        "JobId=3 JobName=interactive NodeList=n[1-2] NumNodes=2 NumCPUs=2 ReqNodeList=(null)   "
        "Nodes=n1 CPU_IDs=0-6 Mem=0 GRES=   Nodes=n2 CPU_IDs=7-13 Mem=0 GRES= MinCPUsNode=1";
    std::vector<NodeGroup> groups;
    std::string malformed;
    ASSERT_TRUE(parseNodeGroups(twoNodes, &groups, &malformed));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].nodes, "n1");
    EXPECT_EQ(groups[0].processors.low, 0x7fu);
    EXPECT_EQ(groups[1].nodes, "n2");
    EXPECT_EQ(groups[1].processors.low, 0x3f80u);

    ASSERT_TRUE(parseNodeGroups("JobId=4 NumNodes=3 Nodes=c[01-03] CPU_IDs=16-19 Mem=0", &groups, &malformed));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].nodes, "c[01-03]");
    EXPECT_EQ(groups[0].processors.low, 0u);
    EXPECT_EQ(groups[0].processors.above, 4);

    EXPECT_FALSE(parseNodeGroups("JobId=5 JobState=PENDING NodeList=(null) NumNodes=1", &groups, &malformed));
    EXPECT_EQ(malformed, "");
    EXPECT_FALSE(parseNodeGroups("JobId=6 Nodes=n1 CPU_IDs=x Mem=0", &groups, &malformed));
    EXPECT_EQ(malformed, "Nodes=n1 CPU_IDs=x");
}

// scheduler-cluster against a stand-in for scontrol, a shell script on PATH.
class FakeScontrol : public ::testing::Test {
protected:
    fs::path folder;
    std::string searchPath;

    void SetUp() override {
        folder = fs::temp_directory_path() / ("cluster-unit-" + std::to_string(getpid()));
        fs::create_directories(folder);
        searchPath = std::getenv("PATH");
        setEnvironmentVariable("PATH", folder.string().c_str());
        setEnvironmentVariable("SLURM_JOB_ID", "77");
    }
    void TearDown() override {
        setEnvironmentVariable("PATH", searchPath.c_str());
        unsetenv("SLURM_JOB_ID");
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void writeScontrol(const std::string& body) {
        std::ofstream script(folder / "scontrol");
        script << "#!/bin/sh\n" << body;
        script.close();
        fs::permissions(folder / "scontrol", fs::perms::owner_all);
    }
};

// What scontrol shows that cannot be read is reported in one line, with
// status 1, and nothing is allocated for the size of a range.
TEST_F(FakeScontrol, ReportsWhatCannotBeReadInOneLine) {
    struct Case {
        const char* name;
        const char* jobLine;
        std::string err;
    };
    const Case cases[] = {
        {"a processor list that does not parse", "JobId=77 Nodes=n1 CPU_IDs=0-3,x Mem=0",
         "scheduler-cluster: scontrol shows processors for job 77 that do not parse: Nodes=n1 CPU_IDs=0-3,x\n"},
        {"an id too long", "JobId=77 Nodes=n1 CPU_IDs=0-99999999999 Mem=0",
         "scheduler-cluster: scontrol shows processors for job 77 that do not parse: Nodes=n1 CPU_IDs=0-99999999999\n"},
        {"no node at all", "JobId=77 JobState=PENDING NodeList=(null)",
         "scheduler-cluster: scontrol shows no nodes with processors for job 77\n"},
    };
    for (const Case& c : cases) {
        writeScontrol(std::string("echo '") + c.jobLine + "'\n");
        ProgramRun run = runProgram({CLUSTER_PATH, "0", "1"}, RunOptions{});
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
    }
}

// SLURM_JOB_ID reaches scontrol's command line only when it is a job id:
// anything else is named in one line, with status 2, and scontrol is not
// run (the stand-in would leave its mark).
TEST_F(FakeScontrol, ChecksTheJobIdBeforeAnyCommandLine) {
    fs::path ran = folder / "scontrol.ran";
    writeScontrol("/usr/bin/touch '" + ran.string() + "'\necho 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0'\n");
    for (const char* id : {"-1", "--help", "12a", " 12", "12_3", "4294967296", "99999999999"}) {
        setEnvironmentVariable("SLURM_JOB_ID", id);
        ProgramRun run = runProgram({CLUSTER_PATH, "0", "1"}, RunOptions{});
        EXPECT_EQ(run.status, 2) << id;
        EXPECT_EQ(run.out, "") << id;
        EXPECT_EQ(run.err, std::string("scheduler-cluster: SLURM_JOB_ID is \"") + id +
                               "\", not a Slurm job id (digits only)\n")
            << id;
        EXPECT_FALSE(fs::exists(ran)) << id;
    }
    // The largest id passes the check and reaches scontrol.
    setEnvironmentVariable("SLURM_JOB_ID", "4294967295");
    ProgramRun run = runProgram({CLUSTER_PATH, "0", "1"}, RunOptions{});
    EXPECT_TRUE(fs::exists(ran)) << run.err;
}

// An scontrol that misbehaves is reported for what it did, in one line with
// status 1: one that prints without end is ended past the bound (within the
// address limit below), one that a signal ends is named so.
TEST_F(FakeScontrol, ReportsAnScontrolThatPrintsWithoutEndOrIsKilled) {
    struct Case {
        const char* name;
        const char* body;
        std::string err;
    };
    const Case cases[] = {
        {"output without end", "exec /usr/bin/yes JobId=77\n",
         "scheduler-cluster: scontrol printed more than 4 MB for one question, so it was ended\n"},
        {"error output without end", "exec /usr/bin/yes JobId=77 >&2\n",
         "scheduler-cluster: scontrol printed more than 4 MB for one question, so it was ended\n"},
        {"killed by SIGSEGV", "echo 'JobId=77 Nodes=n1'\nkill -SEGV $$\n",
         "scheduler-cluster: scontrol ended by signal 11\n"},
        {"killed by SIGKILL before any word", "kill -KILL $$\n", "scheduler-cluster: scontrol ended by signal 9\n"},
    };
    std::string limit = ADDRESS_LIMIT_KB > 0 ? "ulimit -v " + std::to_string(ADDRESS_LIMIT_KB) + "; " : "";
    for (const Case& c : cases) {
        writeScontrol(c.body);
        ProgramRun run = runProgram({"/bin/sh", "-c", limit + "exec \"$0\" 0 1 2>&1", CLUSTER_PATH}, RunOptions{});
        EXPECT_EQ(run.status, 1) << c.name;
        // Standard error passes through while it is read, so the second
        // case's text comes first, and this program's line after it.
        if (std::string(c.name) == "error output without end") {
            ASSERT_GT(run.out.size(), c.err.size()) << c.name;
            EXPECT_EQ(run.out.substr(run.out.size() - c.err.size() - 1), "\n" + c.err) << c.name;
        } else {
            EXPECT_EQ(run.out, c.err) << c.name;
        }
    }
}

// Each step's name holds the pid of the scheduler-cluster that started it,
// so that two runs in one allocation tell their steps apart. A stand-in
// srun writes down the name it was given and the pid of its parent.
TEST_F(FakeScontrol, NamesEachStepForItsRun) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; echo n2; else echo 'JobId=77 Nodes=n[1-2] CPU_IDs=0 Mem=0'; fi\n");
    fs::path names = folder / "names";
    {
        std::ofstream srun(folder / "srun");
        srun << "#!/bin/sh\nfor word; do case $word in --job-name=*) echo \"${word#--job-name=} $PPID\" >> '"
             << names.string() << "';; esac; done\n"
             << "while [ \"${1#--}\" != \"$1\" ]; do shift; done\nexec \"$@\"\n";
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    ProgramRun run = runProgram({CLUSTER_PATH, "0", "0", "0"}, RunOptions{});
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream in(names);
    std::vector<std::string> seen;
    for (std::string name, pid; in >> name >> pid;) {
        seen.push_back(name);
        EXPECT_EQ(name.rfind("scheduler-cluster-" + pid + "-n", 0), 0u) << name << " from " << pid;
    }
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].substr(seen[0].size() - 5), "-n1-1");
    EXPECT_EQ(seen[1].substr(seen[1].size() - 5), "-n2-1");
}

// A node that writes without a line end is relayed in pieces of 64 KB, each
// a line with the node's name in front, so that what is held waiting for a
// line end stays bounded. A stand-in srun writes 1 MB without one, then a
// short line, on each stream.
TEST_F(FakeScontrol, RelaysALineWithoutEndInBoundedPieces) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; else echo 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0'; fi\n");
    {
        std::ofstream srun(folder / "srun");
        srun << "#!/bin/sh\n/usr/bin/head -c 1048576 /dev/zero | /usr/bin/tr '\\0' x\necho ' end'\n"
             << "/usr/bin/head -c 1048576 /dev/zero | /usr/bin/tr '\\0' y >&2\necho ' end' >&2\n";
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    ProgramRun run = runProgram({CLUSTER_PATH, "0", "0"}, RunOptions{});
    for (const std::string* stream : {&run.out, &run.err}) {
        std::size_t lines = 0;
        std::size_t payload = 0;
        std::size_t longest = 0;
        for (std::size_t at = 0; at < stream->size();) {
            std::size_t end = stream->find('\n', at);
            ASSERT_NE(end, std::string::npos);
            std::string line = stream->substr(at, end - at);
            at = end + 1;
            if (line.rfind("scheduler-cluster: ", 0) == 0) continue;
            ASSERT_EQ(line.rfind("n1: ", 0), 0u) << line.substr(0, 80);
            ++lines;
            payload += line.size() - 4;
            longest = std::max(longest, line.size() - 4);
        }
        EXPECT_EQ(payload, 1048576u + 4u);
        EXPECT_EQ(longest, 65536u);
        EXPECT_EQ(lines, 17u);
    }
}

// An srun whose step Slurm has not created is said to wait, every 10 s:
// here a stand-in srun starts its scheduler only after 15 s, and no squeue
// lists the step meanwhile, so the note comes once, at 10 s.
TEST_F(FakeScontrol, SaysWhenAStepIsAwaited) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; else echo 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0'; fi\n");
    {
        std::ofstream srun(folder / "srun");
        srun << "#!/bin/sh\nwhile [ \"${1#--}\" != \"$1\" ]; do shift; done\n/bin/sleep 15\nexec \"$@\"\n";
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    ProgramRun run = runProgram({CLUSTER_PATH, "0", "0"}, RunOptions{});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "scheduler-cluster: waiting for Slurm to create the step on n1\n");
    EXPECT_NE(run.out.find("n1: launched 0 second job"), std::string::npos) << run.out;
}

// Without --no-kill a node failure ends the allocation and every srun: the
// first srun to end is then not named as the failed node, and the node
// named failed is the one Slurm holds down, when sinfo answers. Stand-ins:
// n1's srun ends at once with 143, as a cancelled step's does, n2's waits
// until it is ended, and squeue says the job has ended with a node failure.
TEST_F(FakeScontrol, NamesTheNodeSlurmHoldsDownWhenItEndedTheAllocation) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; echo n2; else echo 'JobId=77 Nodes=n[1-2] CPU_IDs=0 Mem=0'; fi\n");
    {
        std::ofstream srun(folder / "srun");
        // Slurm says the allocation has ended only once n1's srun has: the
        // cluster's own checks of the allocation may come first, and an
        // allocation seen ended before n1's end would end n1's srun here.
        std::string ended = (folder / "n1-ended").string();
        srun << "#!/bin/sh\nfor word; do [ \"$word\" = --nodelist=n1 ] && { : > '" << ended
             << "'; exit 143; }; done\nexec /bin/sleep 60\n";
        std::ofstream squeue(folder / "squeue");
        squeue << "#!/bin/sh\nif [ -e '" << ended << "' ]; then echo NODE_FAIL; else echo RUNNING; fi\n";
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    fs::permissions(folder / "squeue", fs::perms::owner_all);
    struct Case {
        const char* sinfo;  // the stand-in's body, or null for no sinfo
        const char* named;  // the line naming the failed node, or ""
        const char* left;   // what the report says of the jobs
    };
    // A node held down may still start what it had not: its jobs are not
    // said to have not run.
    const char* neither = "scheduler-cluster: jobs that did not run: #1 (30 s), #2 (30 s)\n";
    const Case cases[] = {
        {nullptr, "", neither},
        // Asked for exactly the allocation's nodes.
        {"[ \"$*\" = '-h -N -n n1,n2 -o %N %t' ] || exit 1\necho 'n1 alloc'\necho 'n2 down*'\n",
         "scheduler-cluster: node n2 failed: Slurm holds it down* (allocation 77 has ended)\n",
         "scheduler-cluster: jobs that did not run: #1 (30 s)\n"
         "scheduler-cluster: jobs not seen to start, on nodes that fell silent: #2 (30 s)\n"},
        // n1 in two partitions.
        {"echo 'n1 idle*'\necho 'n1 idle*'\necho 'n2 comp'\n",
         "scheduler-cluster: node n1 failed: Slurm holds it idle* (allocation 77 has ended)\n",
         "scheduler-cluster: jobs that did not run: #2 (30 s)\n"
         "scheduler-cluster: jobs not seen to start, on nodes that fell silent: #1 (30 s)\n"},
        {"echo 'n1 drain'\necho 'n2 idle'\n", "", neither},
        {"echo 'n2 down*'\nexit 1\n", "", neither},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sinfo != nullptr ? c.sinfo : "no sinfo");
        fs::remove(folder / "sinfo");
        fs::remove(folder / "n1-ended");
        if (c.sinfo != nullptr) {
            std::ofstream(folder / "sinfo") << "#!/bin/sh\n" << c.sinfo;
            fs::permissions(folder / "sinfo", fs::perms::owner_all);
        }
        auto start = std::chrono::steady_clock::now();
        ProgramRun run = runProgram({CLUSTER_PATH, "2", "30", "30"}, RunOptions{});
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err, std::string("scheduler-cluster: Slurm has ended allocation 77: ending every node's srun\n"
                                       "scheduler-cluster: node n1: its srun ended with status 143 as Slurm ended "
                                       "allocation 77\n") +
                               c.named + c.left);
        // n2's srun was ended, not waited for.
        EXPECT_LT(took, 20.0);
    }
}

// 0-999999999 on one node is read at once, within a 2 GB address space
// limit (none in a sanitized build): only processors 0 to 15 are held. The
// node is then the only one, and srun is missing, so nothing runs: the
// status is 1.
TEST_F(FakeScontrol, AHugeRangeIsReadWithinLittleMemory) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; else echo 'JobId=77 Nodes=n1 CPU_IDs=0-999999999 Mem=0'; fi\n");
    std::string limit = ADDRESS_LIMIT_KB > 0 ? "ulimit -v " + std::to_string(ADDRESS_LIMIT_KB) + "; " : "";
    ProgramRun run = runProgram({"/bin/sh", "-c", limit + "exec \"$0\" 0 1", CLUSTER_PATH}, RunOptions{});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("scheduler-cluster: finding srun on PATH for node n1 failed: No such file or directory\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("scheduler-cluster: jobs that did not run: #1 (1 s)\n"), std::string::npos) << run.err;
}

// An interrupt while scontrol runs (a slow controller) ends scontrol and the
// run at once, with 128 plus the signal, for each of the three.
TEST_F(FakeScontrol, AnInterruptWhileScontrolRunsEndsItAtOnce) {
    fs::path started = folder / "started";
    fs::path pidFile = folder / "scontrol.pid";
    writeScontrol("echo $$ > '" + pidFile.string() + "'\n/bin/mv '" + pidFile.string() + "' '" + started.string() +
                  "'\nexec /bin/sleep 60\n");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        fs::remove(started);
        pid_t cluster = -1;
        char* argv[] = {const_cast<char*>(CLUSTER_PATH), const_cast<char*>("0"), const_cast<char*>("1"), nullptr};
        ASSERT_EQ(posix_spawn(&cluster, CLUSTER_PATH, nullptr, nullptr, argv, environ), 0);
        // The stand-in announces itself by a file that appears whole.
        auto deadline = std::chrono::steady_clock::now() + hangGuard(20);
        while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_t scontrol = 0;
        std::ifstream(started) >> scontrol;
        EXPECT_GT(scontrol, 0) << strsignal(signal) << ": scontrol never started";
        auto sent = std::chrono::steady_clock::now();
        kill(cluster, signal);
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = waitpid(cluster, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - sent < hangGuard(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        if (reaped == 0) {
            kill(cluster, SIGKILL);
            waitpid(cluster, &status, 0);
        }
        EXPECT_LT(took, 5.0) << strsignal(signal) << ": seconds from the signal to scheduler-cluster's end";
        EXPECT_TRUE(WIFEXITED(status)) << strsignal(signal);
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << strsignal(signal);
        // scontrol, in a process group of its own, is gone too (a zombie
        // of no one's would be reaped by init at once).
        if (scontrol > 0) {
            bool gone = false;
            for (int i = 0; i < 200 && !gone; ++i) {
                gone = kill(scontrol, 0) != 0;
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(gone) << strsignal(signal) << ": scontrol still runs";
            if (!gone) kill(scontrol, SIGKILL);
        }
    }
}

// Standard output that cannot be written: the jobs still run (a stand-in
// srun runs each node's scheduler here), the first failure is reported once
// with the system's text, and the status is 1.
TEST_F(FakeScontrol, OutputThatCannotBeWrittenIsAFailure) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; else echo 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0'; fi\n");
    {
        std::ofstream srun(folder / "srun");
        srun << "#!/bin/sh\nwhile [ \"${1#--}\" != \"$1\" ]; do shift; done\nexec \"$@\"\n";
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    ProgramRun run =
        runProgram({"/bin/sh", "-c", "exec \"$0\" 0 0 0 0 > /dev/full", CLUSTER_PATH}, RunOptions{});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "scheduler-cluster: writing standard output failed: No space left on device\n");

    // The same run with an output that works prints every launch.
    ProgramRun healthy = runProgram({CLUSTER_PATH, "0", "0", "0", "0"}, RunOptions{});
    EXPECT_EQ(healthy.status, 0) << healthy.err;
    EXPECT_EQ(healthy.err, "");
    std::size_t launches = 0;
    for (std::size_t at = 0; (at = healthy.out.find("n1: launched 0 second job", at)) != std::string::npos; ++at) {
        ++launches;
    }
    EXPECT_EQ(launches, 3u) << healthy.out;
}

// A controller that does not answer holds nothing: with a stand-in squeue
// that never answers, the run ends as soon as its node's scheduler has, and
// the question still being asked is ended with it.
TEST_F(FakeScontrol, ASilentControllerHoldsNothing) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; else echo 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0'; fi\n");
    // The node's scheduler starts once squeue has been asked, so that the
    // run's end always finds a question under way.
    std::string pidsFile = (folder / "squeue.pids").string();
    {
        std::ofstream srun(folder / "srun");
        srun << "#!/bin/sh\nwhile [ \"${1#--}\" != \"$1\" ]; do shift; done\n"
             << "while [ ! -s '" << pidsFile << "' ]; do /bin/sleep 0.05; done\nexec \"$@\"\n";
        std::ofstream squeue(folder / "squeue");
        squeue << "#!/bin/sh\necho $$ >> '" << pidsFile << "'\nexec /bin/sleep 60\n";
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    fs::permissions(folder / "squeue", fs::perms::owner_all);
    auto start = std::chrono::steady_clock::now();
    ProgramRun run = runProgram({CLUSTER_PATH, "0", "0", "0"}, RunOptions{});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("n1: launched 0 second job"), std::string::npos) << run.out;
    // Each question waits up to 5 s for its answer; none was waited for.
    EXPECT_LT(took, 4.0);
    std::ifstream pids(pidsFile);
    int asked = 0;
    for (pid_t pid = 0; pids >> pid; ++asked) {
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = kill(pid, 0) != 0;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << "the stand-in squeue " << pid << " still runs";
        if (!gone) kill(pid, SIGKILL);
    }
    EXPECT_GE(asked, 1);
}

// The report's names, the re-planning of a failed node's jobs and the
// status, as tables.
TEST(ClusterPlan, KeepsEachJobsPlaceThroughTheOrder) {
    std::vector<NodeJob> ordered = orderedBatch({9000, 2000, 7000, 2000, 5000}, 1);
    std::vector<int> positions;
    std::vector<std::int64_t> milliseconds;
    for (const NodeJob& job : ordered) {
        positions.push_back(job.position);
        milliseconds.push_back(job.milliseconds);
    }
    EXPECT_EQ(milliseconds, (std::vector<std::int64_t>{2000, 2000, 5000, 7000, 9000}));
    EXPECT_EQ(positions, (std::vector<int>{2, 4, 5, 3, 1}));
    EXPECT_EQ(jobNames(ordered), "#1 (9 s), #2 (2 s), #3 (7 s), #4 (2 s), #5 (5 s)");
    EXPECT_EQ(jobNames({}), "");
    NodeJob wide{2, 1500};
    wide.cpus = 4;
    EXPECT_EQ(jobNames({wide, NodeJob{1, 0}}), "#1 (0 s), #2 (1.500 s on 4 processors)");
}

TEST(ClusterPlan, SharesAFailedNodesJobsOverTheNodesStillUp) {
    struct Case {
        const char* name;
        int scheduleType;
        std::vector<NodeJob> jobs;  // the jobs to share, in any order
        std::vector<int> slotCounts;  // 0 for a node that failed
        std::vector<std::vector<int>> positions;  // each node's list, by position, in its run order
        std::vector<int> unplaced;
    };
    const Case cases[] = {
        {"two nodes up of three, longest first", 2, {{4, 1}, {7, 9}, {2, 5}, {9, 3}}, {2, 0, 1},
         {{7, 2}, {}, {9, 4}}, {}},
        {"one node up: it takes them all, in the policy's order", 1, {{3, 8}, {1, 2}, {6, 2}}, {0, 3},
         {{}, {1, 6, 3}}, {}},
        {"first come first serve keeps the command line's order", 0, {{5, 1}, {2, 1}, {3, 1}}, {1, 1},
         {{2, 5}, {3}}, {}},
        {"no node up: none is placed", 0, {{1, 4}, {2, 4}}, {0, 0}, {{}, {}}, {1, 2}},
    };
    for (const Case& c : cases) {
        std::vector<NodeJob> unplaced;
        std::vector<std::vector<NodeJob>> lists = shareOut(reordered(c.jobs, c.scheduleType), c.slotCounts, &unplaced);
        std::vector<std::vector<int>> positions;
        for (const std::vector<NodeJob>& list : lists) {
            positions.emplace_back();
            for (const NodeJob& job : list) positions.back().push_back(job.position);
        }
        EXPECT_EQ(positions, c.positions) << c.name;
        std::vector<int> left;
        for (const NodeJob& job : unplaced) left.push_back(job.position);
        EXPECT_EQ(left, c.unplaced) << c.name;
    }
}

// squeue's answer about the allocation: only a job that runs keeps the
// nodes' sruns going; a controller that does not answer ends nothing.
TEST(ClusterWatch, ReadsTheAllocationsState) {
    struct Case {
        const char* out;
        const char* err;
        int status;
        AllocationState state;
    };
    const Case cases[] = {
        {"RUNNING\n", "", 0, ALLOCATION_RUNNING},
        {"SUSPENDED\n", "", 0, ALLOCATION_RUNNING},
        {"COMPLETING\n", "", 0, ALLOCATION_ENDED},
        {"CANCELLED\n", "", 0, ALLOCATION_ENDED},
        {"NODE_FAIL\n", "", 0, ALLOCATION_ENDED},
        {"TIMEOUT\n", "", 0, ALLOCATION_ENDED},
        {"", "", 0, ALLOCATION_ENDED},
        {"", "slurm_load_jobs error: Invalid job id specified\n", 1, ALLOCATION_ENDED},
        {"", "slurm_load_jobs error: Unable to contact slurm controller (connect failure)\n", 1,
         ALLOCATION_UNKNOWN},
        {"", "", 137, ALLOCATION_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(allocationStateOf(c.out, c.err, c.status), c.state) << c.out << c.err << c.status;
    }
}

// A node whose srun fails after its scheduler has launched some of its
// jobs: those it launched are named as started with their end unseen, even
// one alone, and the rest as not run (no other node is up to take them).
// The node has one processor, so a second launch there shows that the first
// job had ended: that one is not named.
TEST_F(FakeScontrol, AFailedNodeNamesEveryJobItStarted) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; else echo 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0'; fi\n");
    struct Case {
        int launched;          // launch lines the stand-in srun writes before it fails
        const char* started;   // the names in the report of started jobs; null for no such line
        const char* notRun;
    };
    const Case cases[] = {
        {0, nullptr, "#1 (5 s), #2 (5 s), #3 (5 s)"},
        {1, "#1 (5 s)", "#2 (5 s), #3 (5 s)"},
        {2, "#2 (5 s)", "#3 (5 s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.launched) + " launched");
        {
            std::ofstream srun(folder / "srun");
            srun << "#!/bin/sh\necho 'processAffinityMask=0x0001, processorCount=1, processId=1'\necho\n"
                 << "echo 'Scheduling job duartion times: 5 5 5 '\n";
            for (int i = 0; i < c.launched; ++i) srun << "echo 'launched 5 second job on processor with mask 0x0001'\n";
            srun << "exit 1\n";
        }
        fs::permissions(folder / "srun", fs::perms::owner_all);
        ProgramRun run = runProgram({CLUSTER_PATH, "0", "5", "5", "5"}, RunOptions{});
        EXPECT_EQ(run.status, 1) << run.err;
        const std::string startedLine = "jobs started on node n1 whose end was not seen: ";
        if (c.started == nullptr) {
            EXPECT_EQ(run.err.find(startedLine), std::string::npos) << run.err;
        } else {
            EXPECT_NE(run.err.find(startedLine + c.started + "\n"), std::string::npos) << run.err;
        }
        EXPECT_NE(run.err.find(std::string("jobs that did not run: ") + c.notRun + "\n"), std::string::npos)
            << run.err;
    }
}

// A controller that stalls does not hold the watch of the steps: its
// question is given up at its time limit, and once squeue answers again, a
// step it no longer lists is found lost, its srun ended, and the run ends
// with 1. The stand-in squeue's first answer never comes; then it lists the
// node's step once, and after that no step.
TEST_F(FakeScontrol, AStalledControllerDoesNotHoldTheWatchOfTheSteps) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; else echo 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0'; fi\n");
    std::string count = (folder / "squeue.count").string();
    std::string pids = (folder / "squeue.pids").string();
    {
        std::ofstream srun(folder / "srun");
        srun << "#!/bin/sh\necho 'processAffinityMask=0x0001, processorCount=1, processId=1'\necho\n"
             << "echo 'Scheduling job duartion times: 600 '\nexec /bin/sleep 600\n";
        std::ofstream squeue(folder / "squeue");
        squeue << "#!/bin/sh\nn=$(( $(/bin/cat '" << count << "' 2>/dev/null || echo 0) + 1 ))\necho $n > '" << count
               << "'\necho $$ >> '" << pids << "'\n"
               << "[ $n = 1 ] && exec /bin/sleep 600\n"
               << "case \"$*\" in *-s*) [ $n = 3 ] && echo \"77.0 scheduler-cluster-$PPID-n1-1\" ;; *) echo 'RUNNING n1' ;; "
                  "esac\n"
               << "exit 0\n";
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    fs::permissions(folder / "squeue", fs::perms::owner_all);
    ProgramRun run = runProgram({CLUSTER_PATH, "0", "600"}, RunOptions{});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("scheduler-cluster: node n1: Slurm no longer runs its step 77.0, but its srun goes on: "
                           "ending it\n"),
              std::string::npos)
        << run.err;
    // Whatever is left of the stand-ins, by pid.
    std::ifstream asked(pids);
    for (pid_t pid = 0; asked >> pid;) kill(pid, SIGKILL);
}

// A whole check of Slurm against a stand-in squeue: the job's state and
// node list, then its steps. CONFIGURING (nodes still booting) is a running
// allocation; an answer that gives no node list takes no node out, as if
// every node had gone; only a list without the run's node does.
TEST_F(FakeScontrol, ACheckTakesANodeOutOnlyWhenSqueueListsTheOthers) {
    struct Case {
        const char* name;
        const char* jobAnswer;  // squeue -o "%T %N"
        AllocationState state;
        bool nodeLeft;
        int missed;
    };
    const Case cases[] = {
        {"running on its node", "RUNNING n1", ALLOCATION_RUNNING, false, 0},
        {"configuring", "CONFIGURING n1", ALLOCATION_RUNNING, false, 0},
        {"no node list", "RUNNING", ALLOCATION_RUNNING, false, 0},
        {"its node taken out", "RUNNING n2", ALLOCATION_RUNNING, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream squeue(folder / "squeue");
            squeue << "#!/bin/sh\ncase \"$*\" in *-s*) echo '77.0 step-n1' ;; *) echo '" << c.jobAnswer
                   << "' ;; esac\n";
        }
        fs::permissions(folder / "squeue", fs::perms::owner_all);
        SlurmWatch watch;
        watch.squeue = (folder / "squeue").string();
        watch.jobId = "77";
        std::vector<NodeRun> runs(1);
        runs[0].name = "n1";
        runs[0].stepName = "step-n1";
        runs[0].child.process = getpid();  // a run whose srun still runs; nothing is sent to it here
        SlurmCheck check = {};
        startCheck(watch, &check);
        bool complete = false;
        auto deadline = std::chrono::steady_clock::now() + hangGuard(10);
        while (!complete && std::chrono::steady_clock::now() < deadline) {
            for (tools::ChildStream stream : {tools::CHILD_OUTPUT, tools::CHILD_ERROR}) {
                if ((stream == tools::CHILD_OUTPUT ? check.query.output : check.query.error) != tools::kNoEnd) {
                    readQuery(&check, stream);
                }
            }
            if (check.query.output == tools::kNoEnd && check.query.error == tools::kNoEnd) {
                complete = advanceCheck(watch, &check, &runs, tools::nowMs());
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ASSERT_TRUE(complete) << "the check never completed";
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(runs[0].nodeLeft, c.nodeLeft);
        EXPECT_EQ(runs[0].missed, c.missed);
        EXPECT_EQ(runs[0].stepId, c.nodeLeft ? "" : "77.0");
    }
}

TEST(ClusterPlan, OneStatusTable) {
    struct NodeCase {
        const char* name;
        NodeEndFacts facts;  // status, list seen, ended here, the task's exit as srun said, srun's own error
        NodeEnd end;
    };
    const NodeCase nodes[] = {
        {"its scheduler ran every job", {0, true, false, -1, false}, NODE_RAN},
        {"its scheduler reported a failure", {1, true, false, 1, false}, NODE_RAN},
        {"srun's own 1, no task exit reported", {1, true, false, -1, false}, NODE_FAILED},
        {"srun's 0 after a node failure, every job launched", {0, true, false, -1, true}, NODE_FAILED},
        {"srun's 1 after a node failure", {1, true, false, -1, true}, NODE_FAILED},
        {"srun's failed launch (no job list line)", {1, false, false, -1, true}, NODE_FAILED},
        {"a node failure kills the step", {137, true, false, -1, false}, NODE_FAILED},
        {"srun's own code for a cancelled step", {143, true, false, -1, false}, NODE_FAILED},
        {"srun's code for a launch that failed", {140, false, false, -1, true}, NODE_FAILED},
        {"a stand-in scheduler that exits 3", {3, false, false, 3, false}, NODE_FAILED},
        {"ended here after its step was lost", {0, true, true, -1, false}, NODE_FAILED},
    };
    for (const NodeCase& c : nodes) EXPECT_EQ(classifyNodeEnd(c.facts), c.end) << c.name;

    struct RunCase {
        int interrupt;
        bool failed;
        int status;
    };
    const RunCase runs[] = {{0, false, 0}, {0, true, 1}, {SIGINT, false, 130}, {SIGTERM, true, 143},
                            {SIGHUP, false, 129}};
    for (const RunCase& c : runs) {
        EXPECT_EQ(clusterStatus(c.interrupt, c.failed), c.status) << c.interrupt << " " << c.failed;
    }
}

// A stand-in srun that runs its command here, as a node would: the options
// go, the batch runs with its share on standard input.
const char kLocalSrun[] = "#!/bin/sh\nwhile [ \"${1#--}\" != \"$1\" ]; do shift; done\nexec \"$@\"\n";
// The same, and like srun it says so when its task ends with a status other
// than 0, which it then ends with.
const char kReportingSrun[] = "#!/bin/sh\nwhile [ \"${1#--}\" != \"$1\" ]; do shift; done\n\"$@\"\ns=$?\n"
                              "[ $s -eq 0 ] || echo \"srun: error: n1: task 0: Exited with exit code $s\" >&2\n"
                              "exit $s\n";

// Whatever a job writes, on either stream, is relayed as its output and
// never read as the batch's: a launch line, srun's own error, a record with
// another run's token, and records with the run's own token, read from the
// batch's environment, that say a job ended by a signal, and that the batch
// began. Every row of the joblog is the job's own end, and nothing fails.
TEST_F(FakeScontrol, NoLineAJobWritesPassesForTheBatchs) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; else echo 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0'; fi\n");
    {
        std::ofstream srun(folder / "srun");
        srun << kLocalSrun;
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    std::string tokenFile = (folder / "token").string();
    std::string forged = "t=$(/usr/bin/tr '\\0' '\\n' < /proc/$PPID/environ | /bin/sed -n "
                         "'s/^SCHEDULER_CLUSTER_RECORDS=//p'); echo \"$t\" > " + tokenFile + "; "
                         "printf '\\n%s end 5 0 0.000 0.001 - 9 1 forged\\n\\n%s begin 1\\n' \"$t\" \"$t\" >&2; "
                         "printf '\\n%s end 5 0 0.000 0.001 - 9 1 forged\\n' \"$t\"\n";
    {
        std::ofstream jobs(folder / "jobs.txt");
        jobs << "1 printf 'launched 1 second job on processor with mask 0x0001\\n'\n"
             << "1 echo 'srun: error: the license server did not answer' >&2\n"
             << "1 printf '\\nfedcba9876543210fedcba9876543210 end 5 0 0.000 0.001 - 9 1 \\n' >&2\n"
             << "1 " << forged << "1 /bin/sleep 1\n";
    }
    std::string joblog = (folder / "joblog.csv").string();
    ProgramRun run = runProgram({CLUSTER_PATH, "--joblog", joblog, "--jobs", (folder / "jobs.txt").string(), "0"},
                                RunOptions{});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("scheduler-cluster: "), std::string::npos) << run.err;
    std::ifstream tokenIn(tokenFile);
    std::string token;
    std::getline(tokenIn, token);
    ASSERT_EQ(token.size(), 32u) << "the job read the run's token from its batch: " << token;
    EXPECT_NE(run.out.find("n1: launched 1 second job on processor with mask 0x0001\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("n1: " + token + " end 5 0 0.000 0.001 - 9 1 forged\n"), std::string::npos) << run.out;
    // The batch ran the five jobs of its share and no other, an empty one
    // of number 0 neither.
    EXPECT_NE(run.err.find("n1: scheduler-batch: 5 jobs run on "), std::string::npos) << run.err;
    for (const std::string& line : {std::string("srun: error: the license server did not answer"),
                                    std::string("fedcba9876543210fedcba9876543210 end 5 0 0.000 0.001 - 9 1 "),
                                    token + " end 5 0 0.000 0.001 - 9 1 forged", token + " begin 1"}) {
        EXPECT_NE(run.err.find("n1: " + line + "\n"), std::string::npos) << line << "\n" << run.err;
    }
    std::ifstream in(joblog);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<JoblogRecord> rows;
    ASSERT_EQ(readJoblogText(text, "\n", &rows), "");
    std::map<int, JoblogRecord> byJob = rowsByJob(rows);
    ASSERT_EQ(rows.size(), 5u) << text;
    ASSERT_EQ(byJob.size(), 5u) << text;
    for (const auto& [job, row] : byJob) {
        EXPECT_EQ(row.at("exit_status"), "0") << job << "\n" << text;
        EXPECT_EQ(row.at("signal"), "") << job << "\n" << text;
        EXPECT_EQ(row.at("reason"), "") << job << "\n" << text;
    }
    EXPECT_GE(std::stod(byJob[5].at("end_s")) - std::stod(byJob[5].at("start_s")), 0.9) << text;
}

// With --retries a node's batch runs a failed job again, and each try has
// its row at the login host, with its number and its start as wall-clock
// time: a job that fails twice and then succeeds (a counter file), one that
// always fails, one that never does. Only a job's last try counts: the run
// fails only where that failed, and --resume runs only that job again.
TEST_F(FakeScontrol, EachTryOfAJobHasItsRowAndOnlyTheLastCounts) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; else echo 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0'; fi\n");
    {
        std::ofstream srun(folder / "srun");
        srun << kReportingSrun;
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    struct Case {
        const char* name;
        const char* retries;
        std::vector<std::string> exits1;  // job 1's tries, by their exit status
        std::vector<std::string> exits2;
        int status;
    };
    const Case cases[] = {
        {"none", nullptr, {"1"}, {"3"}, 1},
        {"one too few", "1", {"1", "1"}, {"3", "3"}, 1},
        {"enough", "2", {"1", "1", "0"}, {"3", "3", "3"}, 1},
        {"more than enough", "5", {"1", "1", "0"}, {"3", "3", "3", "3", "3", "3"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string counter = (folder / "counter").string();
        std::remove(counter.c_str());
        {
            std::ofstream jobs(folder / "jobs.txt");
            jobs << "1 n=$(/bin/cat " << counter << " 2>/dev/null || echo 0); echo $((n + 1)) > " << counter
                 << "; [ $n -ge 2 ]\n"
                 << "1 exit 3\n"
                 << "1 true\n";
        }
        std::string joblog = (folder / "joblog.csv").string();
        std::vector<std::string> command = {CLUSTER_PATH, "--joblog", joblog};
        if (c.retries != nullptr) command.insert(command.end(), {"--retries", c.retries});
        command.insert(command.end(), {"--jobs", (folder / "jobs.txt").string(), "0"});
        double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        ProgramRun run = runProgram(command, RunOptions{});
        double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        EXPECT_EQ(run.status, c.status) << run.err;
        std::string text = readWhole(joblog);
        EXPECT_EQ(text.rfind(std::string(kClusterJoblogHeader) + "\n", 0), 0u) << text;
        std::vector<JoblogRecord> rows;
        ASSERT_EQ(readJoblogText(text, "\n", &rows), "");
        std::map<int, std::vector<std::string>> exits;
        for (const JoblogRecord& row : rows) {
            int job = std::stoi(row.at("job"));
            exits[job].push_back(row.at("exit_status"));
            EXPECT_EQ(row.at("try"), std::to_string(exits[job].size())) << text;
            EXPECT_EQ(row.at("node"), "n1") << text;
            double epoch = std::stod(row.at("start_epoch_s"));
            EXPECT_GE(epoch, before - 1) << text;
            EXPECT_LE(epoch, after + 1) << text;
        }
        EXPECT_EQ(exits[1], c.exits1) << text;
        EXPECT_EQ(exits[2], c.exits2) << text;
        EXPECT_EQ(exits[3], std::vector<std::string>{"0"}) << text;
        // The account: no job is named as lost or not run, and no node failed.
        EXPECT_EQ(run.err.find("scheduler-cluster: "), std::string::npos) << run.err;
        if (std::string(c.name) != "enough") continue;
        // A resume runs the job whose last try failed, and no other.
        std::vector<std::string> resume = {CLUSTER_PATH, "--resume", joblog, "--retries", c.retries, "--jobs",
                                           (folder / "jobs.txt").string(), "0"};
        ProgramRun again = runProgram(resume, RunOptions{});
        EXPECT_EQ(again.status, 1) << again.err;
        EXPECT_NE(again.err.find("scheduler-cluster: 2 jobs skipped, ended with status 0 in " + joblog), std::string::npos)
            << again.err;
        std::vector<JoblogRecord> resumed;
        ASSERT_EQ(readJoblogText(readWhole(joblog), "\n", &resumed), "");
        ASSERT_EQ(resumed.size(), rows.size() + 3) << readWhole(joblog);
        for (std::size_t i = rows.size(); i < resumed.size(); ++i) {
            EXPECT_EQ(resumed[i].at("job"), "2");
            EXPECT_EQ(resumed[i].at("try"), std::to_string(i - rows.size() + 1));
            EXPECT_GT(std::stod(resumed[i].at("start_epoch_s")), after - 1);
        }
    }
}

// --halt counts the run's jobs at the login host and stops the nodes'
// batches through their shares: "now" ends the jobs running, each with its
// row; "soon" lets them end; the jobs not started have no row, are named in
// a count, and --resume runs exactly them. Sized to the processors the
// local batch has: as many long jobs run beside the first one as there are
// processors, and three more are left.
TEST_F(FakeScontrol, HaltStopsTheRunAcrossItsNodesByItsRule) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; else echo 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0'; fi\n");
    {
        std::ofstream srun(folder / "srun");
        srun << kReportingSrun;
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int processors = CPU_COUNT(&set);
    std::string gate = (folder / "gate").string();
    struct Case {
        const char* rule;
        const char* first;      // job 1's command; the others run long unless the gate is there
        const char* longJob;
        int status;
        const char* runningReason;  // of the jobs that ran beside the first
    };
    const Case cases[] = {
        {"now,fail=1", "/bin/sleep 0.2; exit 1", "/bin/sleep 30", 1, "ended by --halt now,fail=1"},
        {"soon,fail=1", "/bin/sleep 0.2; exit 1", "/bin/sleep 2", 1, ""},
        {"now,success=1", "/bin/sleep 0.2", "/bin/sleep 30", 0, "ended by --halt now,success=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::remove(gate.c_str());
        int count = processors + 3;
        {
            std::ofstream jobs(folder / "jobs.txt");
            jobs << "1 " << c.first << "\n";
            for (int i = 2; i <= count; ++i) jobs << "1 [ -e " << gate << " ] || " << c.longJob << "\n";
        }
        std::string joblog = (folder / "joblog.csv").string();
        std::remove(joblog.c_str());
        std::vector<std::string> command = {CLUSTER_PATH, "--joblog", joblog, "--halt", c.rule,
                                            "--jobs", (folder / "jobs.txt").string(), "0"};
        auto began = std::chrono::steady_clock::now();
        ProgramRun run = runProgram(command, RunOptions{});
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_LT(took, 20) << "the jobs running were not ended: " << run.err;
        std::vector<JoblogRecord> rows;
        ASSERT_EQ(readJoblogText(readWhole(joblog), "\n", &rows), "");
        std::map<int, JoblogRecord> byJob = rowsByJob(rows);
        // Job 1 and the jobs beside it, one a processor.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(processors)) << readWhole(joblog) << run.err;
        ASSERT_EQ(byJob.size(), rows.size()) << readWhole(joblog);
        EXPECT_EQ(byJob[1].at("reason"), "") << readWhole(joblog);
        for (int job = 2; job <= processors; ++job) {
            ASSERT_EQ(byJob.count(job), 1u) << job << "\n" << readWhole(joblog);
            EXPECT_EQ(byJob[job].at("reason"), c.runningReason) << readWhole(joblog);
        }
        int running = processors - 1;
        std::string met = std::string("scheduler-cluster: --halt ") + c.rule + " is met: no job starts any more, and " +
                          std::to_string(running) + (running == 1 ? " job" : " jobs") + " running ";
        EXPECT_NE(run.err.find(met), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string("scheduler-cluster: stopped by --halt ") + c.rule + ": 3 jobs not started\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("jobs that did not run"), std::string::npos) << run.err;
        // The resume runs the jobs without a row of status 0: the ones not
        // started, and those the halt ended.
        std::ofstream(gate) << "open\n";
        ProgramRun again = runProgram({CLUSTER_PATH, "--resume", joblog, "--jobs", (folder / "jobs.txt").string(), "0"},
                                      RunOptions{});
        std::vector<JoblogRecord> resumed;
        ASSERT_EQ(readJoblogText(readWhole(joblog), "\n", &resumed), "");
        std::vector<int> rerun;
        for (std::size_t i = rows.size(); i < resumed.size(); ++i) rerun.push_back(std::stoi(resumed[i].at("job")));
        std::sort(rerun.begin(), rerun.end());
        std::vector<int> expected;
        for (int job = 1; job <= count; ++job) {
            bool ended = byJob.count(job) != 0 && byJob[job].at("exit_status") == "0" && byJob[job].at("reason").empty();
            if (!ended) expected.push_back(job);
        }
        EXPECT_EQ(rerun, expected) << readWhole(joblog) << again.err;
    }
}

// What the jobs of two nodes print, in pieces and on both streams, held by
// their batches and kept whole across the nodes at the login host: with
// --group each job's lines come together, its error output after them; with
// --line-buffer and --tag every line is whole; a last line without its end
// gets one. Sized to the processors the local batches have: each node runs
// as many jobs at once, so that both print at the same time.
TEST_F(FakeScontrol, HeldOutputStaysWholeAcrossTheNodes) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; echo n2; else echo 'JobId=77 Nodes=n[1-2] CPU_IDs=0 Mem=0'; fi\n");
    {
        std::ofstream srun(folder / "srun");
        srun << kLocalSrun;
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int count = 2 * CPU_COUNT(&set) + 2;
    {
        std::ofstream jobs(folder / "jobs.txt");
        for (int job = 1; job <= count; ++job) {
            std::string j = std::to_string(job);
            jobs << "1 for k in 1 2 3; do printf 'job" << j << "-line'$k'-a '; /bin/sleep 0.1; echo job" << j
                 << "-line$k-b; done; echo err" << j << " >&2; printf 'job" << j << "-partial'\n";
        }
    }
    struct Case {
        const char* option;
        bool together;      // a job's lines one after the other
        bool tagged;
    };
    const Case cases[] = {
        {"--group", true, false},
        {"--line-buffer", false, false},
        {"--tag", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        ProgramRun run = runProgram({CLUSTER_PATH, c.option, "--jobs", (folder / "jobs.txt").string(), "0"},
                                    RunOptions{});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> out;
        std::istringstream text(run.out);
        for (std::string line; std::getline(text, line);) out.push_back(line);
        std::map<std::string, int> nodeJobs;
        for (int job = 1; job <= count; ++job) {
            std::string j = std::to_string(job);
            std::string tag = c.tagged ? j + "\t" : "";
            std::size_t first = out.size();
            std::string node;
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (out[i].find(tag + "job" + j + "-line1-a job" + j + "-line1-b") == std::string::npos) continue;
                first = i;
                node = out[i].substr(0, 2);
            }
            ASSERT_LT(first, out.size()) << "job " << j << "'s first line is not whole:\n" << run.out;
            ++nodeJobs[node];
            for (int k = 1; k <= 3; ++k) {
                std::string line = node + ": " + tag + "job" + j + "-line" + std::to_string(k) + "-a job" + j + "-line" +
                                   std::to_string(k) + "-b";
                auto at = std::find(out.begin(), out.end(), line);
                ASSERT_NE(at, out.end()) << line << "\n" << run.out;
                if (c.together) {
                    EXPECT_EQ(static_cast<std::size_t>(at - out.begin()), first + static_cast<std::size_t>(k - 1))
                        << line << "\n" << run.out;
                }
            }
            std::string partial = node + ": " + tag + "job" + j + "-partial";
            auto at = std::find(out.begin(), out.end(), partial);
            ASSERT_NE(at, out.end()) << partial << "\n" << run.out;
            if (c.together) {
                EXPECT_EQ(static_cast<std::size_t>(at - out.begin()), first + 3) << run.out;
            }
            EXPECT_NE(run.err.find(node + ": " + tag + "err" + j + "\n"), std::string::npos) << run.err;
        }
        EXPECT_EQ(nodeJobs.size(), 2u) << "the jobs did not run on both nodes:\n" << run.out;
        // Every line is a job's own, whole: no record's text, no two jobs' pieces.
        EXPECT_EQ(out.size(), static_cast<std::size_t>(4 * count)) << run.out;
    }
}

// A node with more processors than the scheduler's sixteen is fed one job
// for each of the jobs its batch says it runs at once. The stand-in batch
// says 20, and ends no job before it holds 20: fed fewer, it would wait for
// ever.
TEST_F(FakeScontrol, ANodeLargerThanSixteenIsFedAJobForEachProcessor) {
    writeScontrol("if [ \"$1\" = show ]; then echo n1; else echo 'JobId=77 Nodes=n1 CPU_IDs=0-19 Mem=0'; fi\n");
    {
        std::ofstream srun(folder / "srun");
        srun << "#!/bin/sh\nt=$SCHEDULER_CLUSTER_RECORDS\nprintf '\\n%s begin 20\\n' \"$t\" >&2\n"
             << "held=''\ni=0\nwhile [ $i -lt 20 ] && read -r n e c; do\n"
             << "  printf '\\n%s start %s %s 0.000\\n' \"$t\" \"$n\" \"$i\" >&2; held=\"$held $n\"; i=$((i+1))\ndone\n"
             << "echo \"held $i at once\"\n"
             << "for n in $held; do printf '\\n%s end %s 0 0.000 0.001 0 - 1 \\n' \"$t\" \"$n\" >&2; done\n"
             << "while read -r n e c; do\n  printf '\\n%s start %s 0 0.000\\n' \"$t\" \"$n\" >&2\n"
             << "  printf '\\n%s end %s 0 0.000 0.001 0 - 1 \\n' \"$t\" \"$n\" >&2\ndone\n";
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    {
        std::ofstream jobs(folder / "jobs.txt");
        for (int i = 0; i < 30; ++i) jobs << "5 true\n";
    }
    RunOptions options;
    options.deadlineSeconds = 20;
    std::string joblog = (folder / "joblog.csv").string();
    ProgramRun run =
        runProgram({CLUSTER_PATH, "--joblog", joblog, "--jobs", (folder / "jobs.txt").string(), "0"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "n1: held 20 at once\n") << run.err;
    std::ifstream in(joblog);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<JoblogRecord> rows;
    ASSERT_EQ(readJoblogText(text, "\n", &rows), "");
    EXPECT_EQ(rowsByJob(rows).size(), 30u) << text;
}

// Two nodes of the stand-in: n1 of one processor and n2 of two, each node's
// batch run by a stand-in srun on a set of this machine's processors, as
// Slurm would give the step its own (the two nodes' sets overlap here, which
// no batch can tell). Each srun's command line is kept, node by node.
class TwoNodes : public FakeScontrol {
protected:
    std::vector<int> processors;

    void SetUp() override {
        FakeScontrol::SetUp();
        processors = usableProcessors();
        if (processors.size() < 2) return;
        writeScontrol("if [ \"$1\" = show ]; then echo \"$3\"; else "
                      "echo 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0 Nodes=n2 CPU_IDs=0-1 Mem=0'; fi\n");
        std::ofstream(folder / "n1.set") << processors[0] << "\n";
        std::ofstream(folder / "n2.set") << processors[0] << "," << processors[1] << "\n";
        std::ofstream srun(folder / "srun");
        srun << "#!/bin/sh\nnode=\nfor a; do case $a in --nodelist=*) node=${a#--nodelist=};; esac; done\n"
             << "echo \"$*\" >> " << folder.string() << "/srun-$node.args\n"
             << "read set < " << folder.string() << "/$node.set\n"
             << "while [ \"${1#--}\" != \"$1\" ]; do shift; done\nexec /usr/bin/taskset -c \"$set\" \"$@\"\n";
        srun.close();
        fs::permissions(folder / "srun", fs::perms::owner_all);
    }
    std::string argumentsOf(const std::string& node) {
        std::ifstream in(folder / ("srun-" + node + ".args"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

// A job of two processors runs on the node of two, pinned to that node's
// whole set, fed or with static shares; the jobs of one take the node of
// one as well. Each node's batch is told to run sets (--cpus) only where a
// job of more than one may come, and a share given whole asks Slurm for as
// many processors as its jobs can use at once, no more.
TEST_F(TwoNodes, AJobOfSeveralProcessorsRunsOnANodeWithThatMany) {
    if (processors.size() < 2) GTEST_SKIP() << "needs 2 processors, has " << processors.size();
    const std::string job = "echo \"job $SCHEDULER_JOB on $SCHEDULER_PROCESSORS, $(/bin/grep Cpus_allowed_list "
                            "/proc/self/status)\"\n";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string jobs;
        std::vector<int> wide;       // the jobs of two processors
        std::string n1Arguments;     // what n1's srun is given, in part
        std::string n2Arguments;
    };
    const Case cases[] = {
        {"fed", {}, "1x2 " + job + "1 " + job + "1x2 " + job + "1 " + job, {1, 3}, "--cpus-per-task=1",
         "--cpus-per-task=2 "},
        {"static shares", {"--static-shares"}, "1x2 " + job + "1 " + job + "1x2 " + job + "1 " + job, {1, 3},
         "--cpus-per-task=1", "--cpus-per-task=2 "},
        {"--cpus 2 for the lines that name none", {"--cpus=2"}, "1 " + job + "1x1 " + job + "1 " + job, {1, 3},
         "--cpus-per-task=1", "--cpus-per-task=2 "},
        {"static shares of jobs of one: a node's step asks for what its share uses", {"--static-shares"},
         "1 " + job + "1 " + job, {}, "--cpus-per-task=1", "--cpus-per-task=1 "},
    };
    std::string set = std::to_string(processors[0]) + "," + std::to_string(processors[1]);
    for (const Case& c : cases) {
        fs::remove(folder / "srun-n1.args");
        fs::remove(folder / "srun-n2.args");
        std::ofstream(folder / "jobs.txt") << c.jobs;
        std::string joblog = (folder / "joblog.csv").string();
        std::vector<std::string> command = {CLUSTER_PATH, "--joblog", joblog, "--jobs", (folder / "jobs.txt").string(),
                                            "0"};
        command.insert(command.begin() + 1, c.options.begin(), c.options.end());
        RunOptions options;
        options.deadlineSeconds = 30;
        ProgramRun run = runProgram(command, options);
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
        std::ifstream in(joblog);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<JoblogRecord> rows;
        ASSERT_EQ(readJoblogText(text, "\n", &rows), "") << c.name;
        std::map<int, JoblogRecord> byJob = rowsByJob(rows);
        EXPECT_EQ(rows.size(), byJob.size()) << c.name << "\n" << text;
        EXPECT_EQ(byJob.size(), static_cast<std::size_t>(std::count(c.jobs.begin(), c.jobs.end(), '\n')))
            << c.name << "\n" << text;
        for (int wide : c.wide) {
            EXPECT_EQ(byJob[wide].at("node"), "n2") << c.name << ", job " << wide << "\n" << text;
            // Its set, as the job sees it and as the kernel holds it.
            std::string said = "n2: job " + std::to_string(wide) + " on " + set + ", Cpus_allowed_list:\t";
            std::size_t at = run.out.find(said);
            ASSERT_NE(at, std::string::npos) << c.name << ", job " << wide << "\n" << run.out;
            std::size_t start = at + said.size();
            std::vector<int> allowed;
            ASSERT_TRUE(readProcessorList(run.out.substr(start, run.out.find('\n', start) - start), &allowed))
                << c.name << "\n" << run.out;
            EXPECT_EQ(allowed, (std::vector<int>{processors[0], processors[1]})) << c.name << ", job " << wide;
            // The joblog names the same set, and its lowest as the processor.
            EXPECT_EQ(byJob[wide].at("processors"), set) << c.name << ", job " << wide << "\n" << text;
            EXPECT_EQ(byJob[wide].at("processor"), std::to_string(processors[0])) << c.name << "\n" << text;
        }
        for (auto& [number, row] : byJob) {
            EXPECT_EQ(row.at("exit_status"), "0") << c.name << ", job " << number << "\n" << text;
        }
        std::string n1 = argumentsOf("n1");
        std::string n2 = argumentsOf("n2");
        EXPECT_NE(n1.find(c.n1Arguments), std::string::npos) << c.name << "\n" << n1;
        EXPECT_NE(n2.find(c.n2Arguments), std::string::npos) << c.name << "\n" << n2;
        // Only n2's batch may get a job of two, and runs sets.
        EXPECT_EQ(n1.find("--cpus="), std::string::npos) << c.name << "\n" << n1;
        EXPECT_EQ(n2.find("--cpus=2 ") != std::string::npos, !c.wide.empty()) << c.name << "\n" << n2;
    }
}

// A job of more processors than the largest node has is refused with its
// line, status 2, before any step starts; so is one that --cpus makes so.
TEST_F(TwoNodes, AJobLargerThanEveryNodeIsRefusedBeforeAnyStep) {
    if (processors.size() < 2) GTEST_SKIP() << "needs 2 processors for the stand-in's nodes, has " << processors.size();
    std::ofstream(folder / "jobs.txt") << "1x1 true\n2x3 true\n1x2 true\n";
    std::ofstream(folder / "plain.txt") << "1x1 true\n2x2 true\n1 true\n";
    struct Case {
        std::vector<std::string> options;
        std::string file;
        std::string line;
    };
    const Case cases[] = {
        {{}, "jobs.txt", "2: job 2 asks for 3"},
        {{"--static-shares"}, "jobs.txt", "2: job 2 asks for 3"},
        {{"--cpus", "3"}, "plain.txt", "3: job 3 asks for 3"},
    };
    for (const Case& c : cases) {
        std::string file = (folder / c.file).string();
        std::vector<std::string> command = {CLUSTER_PATH, "--jobs", file, "0"};
        command.insert(command.begin() + 1, c.options.begin(), c.options.end());
        ProgramRun run = runProgram(command, RunOptions{});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.err, "scheduler-cluster: " + file + ":" + c.line + " processors, but the largest node has 2\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(folder / "srun-n1.args"));
        EXPECT_FALSE(fs::exists(folder / "srun-n2.args"));
    }
}

// A list given whole whose step Slurm does not create (another run's steps
// hold its node: the stand-in's srun for n1 waits until it is ended) moves,
// after its bound, to a node of the run that runs nothing, and runs there:
// the commands with static shares, and the job program's durations.
TEST_F(FakeScontrol, AListWhoseStepWaitsMovesToANodeThatRunsNothing) {
    writeScontrol("if [ \"$1\" = show ]; then echo \"$3\"; else "
                  "echo 'JobId=77 Nodes=n1 CPU_IDs=0 Mem=0 Nodes=n2 CPU_IDs=0 Mem=0'; fi\n");
    {
        std::ofstream srun(folder / "srun");
        srun << "#!/bin/sh\nnode=\nfor a; do case $a in --nodelist=*) node=${a#--nodelist=};; esac; done\n"
             << "echo \"$node\" >> " << (folder / "sruns").string() << "\n"
             << "if [ \"$node\" = n1 ]; then exec /bin/sleep 1000; fi\n"
             << "while [ \"${1#--}\" != \"$1\" ]; do shift; done\nexec \"$@\"\n";
    }
    fs::permissions(folder / "srun", fs::perms::owner_all);
    std::ofstream(folder / "jobs.txt") << "1 echo ran on $SLURMD_NODENAME\n";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string ranOnN2;  // a line of n2's that shows the job ran there
    };
    const Case cases[] = {
        {"commands, static shares", {"--static-shares", "--jobs", (folder / "jobs.txt").string(), "0"}, "n2: ran on"},
        {"the job program's durations", {"0", "0"}, "n2: launched 0 second job on processor with mask"},
    };
    for (const Case& c : cases) {
        fs::remove(folder / "sruns");
        std::vector<std::string> command = {CLUSTER_PATH};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        RunOptions options;
        options.deadlineSeconds = 40;
        auto start = std::chrono::steady_clock::now();
        ProgramRun run = runProgram(command, options);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, 0) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find("scheduler-cluster: node n1: Slurm has not created its step in 10 s (another run's "
                               "steps hold its processors): its jobs go to a node that runs none\n"),
                  std::string::npos)
            << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find("scheduler-cluster: node n2 runs the jobs whose step waited on n1, as a further step: "
                               "#1 ("),
                  std::string::npos)
            << c.name << "\n" << run.err;
        EXPECT_NE(run.out.find(c.ranOnN2), std::string::npos) << c.name << "\n" << run.out;
        EXPECT_EQ(readWhole((folder / "sruns").string()), "n1\nn2\n") << c.name;
        // The bound, and not much more: n1's srun ends at its SIGINT.
        EXPECT_GE(seconds, 10.0) << c.name;
        EXPECT_LT(seconds, 25.0) << c.name;
    }
}

// A fed node holds as many jobs a slot as end within one refill from the
// login host (at least 100 ms of work), as measured; before any measure, and
// never fewer after, one, or eight for jobs estimated at 0 seconds.
TEST(ClusterFeed, HoldsWhatEndsWithinARefill) {
    struct Case {
        std::int64_t estimateMs;
        long long fastestStartMs;
        double meanRuntimeMs;
        int runtimes;
        int held;
    };
    const Case cases[] = {
        {0, -1, 0, 0, 8},           // nothing measured yet
        {5000, -1, 0, 0, 1},
        {0, 20, 0, 0, 8},           // no end seen yet
        {0, 20, 2.0, 10, 50},       // 100 ms of work, 2 ms jobs
        {0, 80, 4.0, 10, 40},       // a refill of 160 ms, 4 ms jobs
        {0, 20, 0.0, 10, 64},       // no measurable runtime: the most
        {5000, 20, 4000.0, 3, 1},   // long jobs: one a slot
        {0, 20, 4000.0, 3, 8},      // never fewer than before the measure
        {1000, 5, 50.0, 3, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(heldPerSlot(c.estimateMs, c.fastestStartMs, c.meanRuntimeMs, c.runtimes), c.held)
            << c.estimateMs << " " << c.fastestStartMs << " " << c.meanRuntimeMs << " " << c.runtimes;
    }
}

}  // namespace
