// The one process start, not held: what its options record asks of the child
// is what the program finds, and a step or an exec that fails comes back as
// the start's errno, with no child left.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process_start.h"

namespace fs = std::filesystem;

namespace {

struct StartCase {
    const char* name;
    std::vector<std::string> argv;  // argv[0] is the path; "@" stands for the case's folder
    std::vector<std::string> environment;  // empty: this process's own
    const char* directory;          // "@" for the case's folder, or null
    int standardIn;                 // as the record takes it, -2 for the output pipe's write end
    int expectedError;
    const char* expectedOutput;     // on the child's standard output, when it starts
};

std::string inFolder(const std::string& word, const fs::path& folder) {
    return word.rfind('@', 0) == 0 ? (folder / word.substr(1)).string() : word;
}

class ProcessStartTest : public ::testing::TestWithParam<StartCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/process-start-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // A script whose interpreter is missing: only the exec can tell.
        std::ofstream(folder_ / "orphan-script") << "#!/nonexistent/interpreter\n";
        fs::permissions(folder_ / "orphan-script", fs::perms::owner_all);
        fs::create_directory(folder_ / "a-folder");
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_P(ProcessStartTest, TheChildGetsWhatTheRecordSaysOrTheStartSaysWhyNot) {
    const StartCase& c = GetParam();
    std::vector<std::string> words;
    for (const std::string& word : c.argv) words.push_back(inFolder(word, folder_));
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    std::vector<std::string> variables = c.environment;
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(&variable[0]);
    environment.push_back(nullptr);
    std::string directory = c.directory != nullptr ? inFolder(c.directory, folder_) : "";

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    posix_platform::ProcessStart start;
    start.path = argv[0];
    start.argv = argv.data();
    if (!c.environment.empty()) start.environment = environment.data();
    if (c.directory != nullptr) start.directory = directory.c_str();
    start.standard[0] = c.standardIn == -2 ? ends[1] : c.standardIn;
    start.standard[1] = ends[1];
    posix_platform::StartedProcess started;
    int error = posix_platform::startProcess(start, nullptr, &started);
    close(ends[1]);
    std::string output;
    char buffer[256];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
    close(ends[0]);

    EXPECT_EQ(error, c.expectedError);
    if (error != 0) {
        EXPECT_EQ(started.pid, 0) << "a failed start leaves no child";
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "nothing is left to reap";
        return;
    }
    ASSERT_GT(started.pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(started.pid, &status, 0), started.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(output, inFolder(c.expectedOutput, folder_));
}

const StartCase kStartCases[] = {
    {"TheWorkingFolder", {"/bin/pwd"}, {}, "@a-folder", -1, 0, "@a-folder\n"},
    {"TheEnvironment", {"/usr/bin/env"}, {"ONLY=this"}, nullptr, -1, 0, "ONLY=this\n"},
    {"TheArguments", {"/bin/echo", "one", "two"}, {}, nullptr, -1, 0, "one two\n"},
    {"AnExecFailingOnAMissingInterpreter", {"@orphan-script"}, {}, nullptr, -1, ENOENT, ""},
    {"AnExecFailingOnAFolder", {"@a-folder"}, {}, nullptr, -1, EACCES, ""},
    {"AMissingWorkingFolder", {"/bin/pwd"}, {}, "@gone", -1, ENOENT, ""},
    {"AStandardStreamTakenFromAnother", {"/bin/true"}, {}, nullptr, 1, EINVAL, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProcessStartTest, ::testing::ValuesIn(kStartCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

}  // namespace
