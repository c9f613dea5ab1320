// Every program under the limits a shell can set (ulimit -s, ulimit -v), at
// values where xargs -P still runs its commands: each runs, or says in one
// line what it could not get and ends with status 1; none dies by a signal.
// The programs are the built ones, side by side, so that scheduler-plan
// finds the scheduler and scheduler-batch beside it, and the scheduler its
// job program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/child_process.h"

namespace fs = std::filesystem;

namespace {

fs::path testFolder() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path folder = fs::temp_directory_path() / ("limits-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Runs `command` (the program's path first) through the shell with `limit`
// ("-s 24": the stack in kilobytes; "-v 12000": the address space) set,
// hard and soft, for it alone.
ProgramRun runUnder(const std::string& limit, const std::vector<std::string>& command) {
    std::vector<std::string> arguments = {"/bin/sh", "-c", "ulimit " + limit + " && exec \"$0\" \"$@\""};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return runProgram(arguments, RunOptions());
}

struct ProgramCase {
    const char* name;
    std::vector<std::string> command;  // FOLDER in a word stands for the test's folder
};

std::vector<ProgramCase> everyProgram() {
    std::vector<ProgramCase> runs = {
        {"the scheduler", {SCHEDULER_PATH, "0", "0", "0"}},
        {"a batch", {BATCH_PATH, "0", "FOLDER/jobs"}},
        {"a batch whose output the tool passes on", {BATCH_PATH, "--line-buffer", "--tag", "0", "FOLDER/jobs"}},
        {"a plan", {PLAN_PATH, "1", "2", "3"}},
        {"a plan's run of the scheduler", {PLAN_PATH, "--run", "0", "0", "0"}},
        {"a plan's run of a batch", {PLAN_PATH, "--jobs", "FOLDER/jobs", "--run", "0"}},
    };
    if (std::string(CLUSTER_PATH).empty()) return runs;
    runs.push_back({"the cluster's usage", {CLUSTER_PATH, "--help"}});
    return runs;
}

std::vector<std::string> inFolder(std::vector<std::string> words, const fs::path& folder) {
    for (std::string& word : words) {
        if (word.rfind("FOLDER", 0) == 0) word = folder.string() + word.substr(6);
    }
    return words;
}

// 24 KB of stack and 12 MB of address space: xargs -P runs its commands
// under either (it needs about 16 KB and 3.5 MB), where the programs' static
// tables (22 MB of them once) and their stack buffers did not fit.
TEST(Limits, EveryProgramRunsUnderALowStackOrAddressLimit) {
    if (kSanitized) {
        GTEST_SKIP() << "AddressSanitizer puts redzones around every frame and reserves terabytes of address "
                        "space for its shadow: no sanitized program fits these limits";
    }
    fs::path folder = testFolder();
    std::ofstream(folder / "jobs") << "0 true\n0 echo a line\n";
    for (const std::string& limit : {std::string("-s 24"), std::string("-v 12000")}) {
        for (const ProgramCase& run : everyProgram()) {
            SCOPED_TRACE(std::string(run.name) + " under ulimit " + limit);
            ProgramRun ran = runUnder(limit, inFolder(run.command, folder));
            EXPECT_EQ(ran.status, 0) << ran.err;
        }
    }
    fs::remove_all(folder);
}

// A list too large for the address space: one line naming the program and
// what it could not get, status 1, and nothing on standard output.
TEST(Limits, MemoryThatRunsOutIsOneLineAndStatusOne) {
    if (kSanitized) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow";
    fs::path folder = testFolder();
    {
        std::ofstream jobs(folder / "jobs");
        std::string command = "0 true " + std::string(60, 'x') + "\n";
        for (int i = 0; i < 200000; ++i) jobs << command;
    }
    struct Case {
        const char* program;
        std::vector<std::string> command;
    };
    const Case cases[] = {
        {"scheduler-batch", {BATCH_PATH, "0", "FOLDER/jobs"}},
        {"scheduler-plan", {PLAN_PATH, "--jobs", "FOLDER/jobs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        ProgramRun ran = runUnder("-v 12000", inFolder(c.command, folder));
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err, std::string(c.program) + ": memory exhausted\n");
        EXPECT_EQ(ran.out, "");
    }
    fs::remove_all(folder);
}

}  // namespace
