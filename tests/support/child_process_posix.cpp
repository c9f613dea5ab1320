#include "support/child_process.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

const char* const kFileNotFoundText = "No such file or directory";
const char* const kExecutableSuffix = "";
const char* const kLineEnd = "\n";

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string processorList(const std::vector<int>& processors) {
    std::string list;
    for (int cpu : processors) list += (list.empty() ? "" : ",") + std::to_string(cpu);
    return list;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
    std::vector<std::string> command;
    if (!options.processors.empty()) {
        command = {"/usr/bin/taskset", "-c", processorList(options.processors)};
    }
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        if (options.emptySearchPath && variable.rfind("PATH=", 0) == 0) continue;
        environment.push_back(variable);
    }
    if (options.emptySearchPath) environment.push_back("PATH=/nonexistent");
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    char outTemplate[] = "/tmp/scheduler-test-out-XXXXXX";
    char errTemplate[] = "/tmp/scheduler-test-err-XXXXXX";
    int outFd = mkostemp(outTemplate, O_CLOEXEC);
    int errFd = mkostemp(errTemplate, O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, options.mergeStreams ? outFd : errFd, 2);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);

    ProgramRun run{-1, "", ""};
    if (spawned == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    run.out = readWhole(outTemplate);
    run.err = readWhole(errTemplate);
    unlink(outTemplate);
    unlink(errTemplate);
    return run;
}

void setEnvironmentVariable(const char* name, const char* value) { setenv(name, value, 1); }
