// The failures that scheduler-batch, scheduler-plan and scheduler-cluster
// share, told alike: each case runs every tool and holds each one's report
// against the one line of the same words, "PROGRAM: what failed: the
// system's text", and the same status.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace fs = std::filesystem;

namespace {

struct Tool {
    const char* name;
    const char* path;
};

// scheduler-cluster is built for Linux only.
std::vector<Tool> tools() {
    std::vector<Tool> all = {{"scheduler-batch", BATCH_PATH}, {"scheduler-plan", PLAN_PATH}};
    if (*CLUSTER_PATH != '\0') all.push_back({"scheduler-cluster", CLUSTER_PATH});
    return all;
}

// Each line of `err`; a text that does not end its last line has it as a
// line of its own all the same, so that a missing line end shows.
std::vector<std::string> linesOf(const std::string& err) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < err.size()) {
        std::string::size_type end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        lines.push_back(err.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Named for the build and the moment too: other builds' suites run the same
// tests on this machine at the same time, and one's fresh folder would be
// another's removed one.
fs::path testFolder() {
    std::string build = std::to_string(std::hash<std::string>{}(BATCH_PATH));
    std::string moment = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    fs::path folder = fs::temp_directory_path() /
                      ("tool-reports-" + build + "-" + moment + "-" +
                       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Runs `tool` with `arguments`. scheduler-cluster reads its job file only
// inside an allocation, so it is given a job id, which nothing asks Slurm
// about before the job file is read.
ProgramRun runTool(const Tool& tool, const std::vector<std::string>& arguments) {
    bool cluster = std::string(tool.name) == "scheduler-cluster";
    if (cluster) setEnvironmentVariable("SLURM_JOB_ID", "1");
    ProgramRun run = runAsText(tool.path, arguments, RunOptions());
    if (cluster) setEnvironmentVariable("SLURM_JOB_ID", "");
    return run;
}

// The answer to --help and --version on a standard output that cannot take
// it: status 1, nothing but the one line that names standard output, the
// same words from every tool for the same fault. On /dev/full the text is
// the system's own for a full device.
TEST(ToolReports, AnAnswerThatCannotBeWrittenIsOneLineAndStatusOne) {
    for (const NamedOutputFault& f : kOutputFaults) {
        if (f.fault == OutputFault::none) continue;
        if (!canMakeOutputFault(f.fault)) {
            std::printf("not tried here, where the system has no such output: %s\n", f.name);
            continue;
        }
        for (const char* option : {"--help", "--version"}) {
            std::string firstText;
            for (const Tool& tool : tools()) {
                SCOPED_TRACE(std::string(tool.name) + " " + option + ", " + f.name);
                RunOptions options;
                options.outputFault = f.fault;
                ProgramRun run = runAsText(tool.path, {option}, options);
                EXPECT_EQ(run.status, 1) << run.err;
                const std::string lead = std::string(tool.name) + ": writing on standard output failed: ";
                ASSERT_EQ(linesOf(run.err).size(), 1u) << run.err;
                ASSERT_EQ(run.err.compare(0, lead.size(), lead), 0) << run.err;
                ASSERT_EQ(run.err.back(), '\n') << run.err;
                std::string text = run.err.substr(lead.size());
                if (firstText.empty()) firstText = text;
                EXPECT_EQ(text, firstText) << "the same words from every tool";
                if (f.fault == OutputFault::deviceFull) {
                    EXPECT_EQ(text, systemErrorText(ENOSPC) + "\n");
                }
            }
        }
    }
}

// A job file or a joblog that cannot be opened: one line that names the
// program, what it was opening and the file, with the system's text, and
// the status of a wrong input, the same from every tool that reads one.
TEST(ToolReports, AFileThatCannotBeOpenedIsOneLineNamingIt) {
    fs::path folder = testFolder();
    const std::string jobs = (folder / "jobs").string();
    std::ofstream(jobs) << "1 true\n";
    const std::string missing = (folder / "missing").string();
    struct Case {
        const char* name;
        const char* tool;
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {"a missing job file", "scheduler-batch", {"0", missing}, "opening the job file " + missing},
        {"a missing job file", "scheduler-plan", {"--jobs", missing}, "opening the job file " + missing},
        {"a missing job file", "scheduler-cluster", {"--jobs", missing, "0"}, "opening the job file " + missing},
        {"a missing --history", "scheduler-batch", {"--history", missing, "0", jobs}, "opening the joblog " + missing},
        {"a missing --history", "scheduler-plan", {"--jobs", jobs, "--history", missing},
         "opening the joblog " + missing},
        {"a missing --joblog to draw", "scheduler-plan", {"--joblog", missing}, "opening the joblog " + missing},
    };
    for (const Tool& tool : tools()) {
        for (const Case& c : cases) {
            if (std::string(c.tool) != tool.name) continue;
            SCOPED_TRACE(std::string(tool.name) + ", " + c.name);
            ProgramRun run = runTool(tool, c.arguments);
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_EQ(run.err, std::string(tool.name) + ": " + c.line + " failed: " + kFileNotFoundText + "\n");
            EXPECT_EQ(run.out, "");
        }
    }
    fs::remove_all(folder);
}

// The folder of --results, which only scheduler-batch makes (scheduler-
// cluster hands it to the batch on each node): made whole however deep it
// is; a file in its place or above it named as such, in one line, before
// any job runs.
TEST(ToolReports, TheResultsFolderIsMadeWholeOrSaidWhyNot) {
    fs::path folder = testFolder();
    const std::string jobs = (folder / "jobs").string();
    std::ofstream(jobs) << "1 echo made\n";
    std::ofstream(folder / "afile") << "not a folder\n";
    struct Case {
        const char* name;
        fs::path results;
        int status;
        std::string err;  // empty: the job's output is in the folder
    };
    const Case cases[] = {
        {"three levels, none there", folder / "a" / "b" / "c", 0, ""},
        {"a level there, two not", folder / "a" / "d" / "e", 0, ""},
        {"a file", folder / "afile", 1,
         "scheduler-batch: the results folder " + (folder / "afile").string() + " is a file, not a folder\n"},
        {"a file above it", folder / "afile" / "b", 1,
         "scheduler-batch: the results folder " + (folder / "afile" / "b").string() + " cannot be made: " +
             (folder / "afile").string() + " is a file, not a folder\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run = runAsText(BATCH_PATH, {"--results", c.results.string(), "0", jobs}, RunOptions());
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.err.empty()) {
            EXPECT_EQ(withNewlineEnds(readWhole(c.results / "1.out")), "made\n") << run.err;
        } else {
            EXPECT_EQ(run.err, c.err);
        }
    }
    EXPECT_EQ(withNewlineEnds(readWhole(folder / "afile")), "not a folder\n")
        << "the file in the way is left as it was";
    fs::remove_all(folder);
}

// A refused socketpair, the first call of the batch's containment, is said
// as socketpair (not as a failed fork) by the batch, and reaches the user of
// scheduler-plan --run as the batch said it, alone: the plan reads no
// joblog of a batch that refused to run. Linux's: the refusal is a seccomp
// filter's.
TEST(ToolReports, ARefusedSocketPairIsSaidAsSuchThroughEveryTool) {
    if (*NO_NAMESPACES_PATH == '\0') GTEST_SKIP() << "needs no_namespaces, a seccomp filter of Linux's";
    fs::path folder = testFolder();
    const std::string jobs = (folder / "jobs").string();
    std::ofstream(jobs) << "1 true\n";
    const std::string line =
        "scheduler-batch: cannot contain the run: socketpair failed: " + systemErrorText(EPERM) + "\n";
    struct Case {
        const char* name;
        std::vector<std::string> command;
        int status;
    };
    const Case cases[] = {
        {"scheduler-batch", {NO_NAMESPACES_PATH, "--socketpair", BATCH_PATH, "--contain=required", "0", jobs}, 2},
        {"scheduler-plan --run",
         {NO_NAMESPACES_PATH, "--socketpair", PLAN_PATH, "--jobs", jobs, "--run", "0", "--contain=required"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments(c.command.begin() + 1, c.command.end());
        ProgramRun run = runAsText(c.command[0], arguments, RunOptions());
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, line);
    }
    fs::remove_all(folder);
}

}  // namespace
