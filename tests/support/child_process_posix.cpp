#include "support/child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/hang_guard.h"
#include "tools/exit_status.h"

extern char** environ;

const char* const kFileNotFoundText = "No such file or directory";
const char* const kExecutableSuffix = "";
const char* const kLineEnd = "\n";

namespace {

// Waits for `pid` to end and stores its wait status; on a failed wait or at
// the deadline, after killing and reaping it, returns what went wrong. The
// deadline is longer than any program a test runs takes, shorter than
// CTest's limit for a test: a program that hangs is ended, by its pid, and
// its test fails, rather than the test being killed and the program left
// running.
std::string awaitEnd(pid_t pid, int deadlineSeconds, int* status) {
    const std::chrono::seconds guard = hangGuard(deadlineSeconds);
    auto deadline = std::chrono::steady_clock::now() + guard;
    for (;;) {
        pid_t waited = waitpid(pid, status, WNOHANG);
        if (waited == pid) return "";
        if (waited < 0 && errno != EINTR) return "waitpid failed on error " + std::to_string(errno);
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    return "the program had not ended after " + std::to_string(guard.count()) + " s and was killed";
}

std::string processorList(const std::vector<int>& processors) {
    std::string list;
    for (int cpu : processors) list += (list.empty() ? "" : ",") + std::to_string(cpu);
    return list;
}

// Opens the faulty standard output, as a descriptor that is not inherited
// (the spawn's dup2 puts a copy on 1); `keep` is what must stay open until
// the run has ended: the read end of a full pipe. -1 on failure.
int openFaultyOutput(OutputFault fault, int* keep) {
    *keep = -1;
    int ends[2];
    switch (fault) {
    case OutputFault::none:
        break;
    case OutputFault::readOnly:
        return open("/dev/null", O_RDONLY | O_CLOEXEC);
    case OutputFault::deviceFull:
        return open("/dev/full", O_WRONLY | O_CLOEXEC);
    case OutputFault::readerGone:
        if (pipe2(ends, O_CLOEXEC) != 0) return -1;
        close(ends[0]);
        return ends[1];
    case OutputFault::pipeFull:
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        for (char block[4096] = {}; write(ends[1], block, sizeof block) > 0;) {
        }
        // Whole blocks fit no more; single bytes fill what is left.
        while (write(ends[1], "x", 1) > 0) {
        }
        *keep = ends[0];
        return ends[1];
    }
    return -1;
}

}  // namespace

bool canMakeOutputFault(OutputFault fault) {
    (void)fault;
    return true;
}

std::string systemErrorText(int code) { return std::strerror(code); }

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
    int keep = -1;
    int faultyFd = options.outputFault == OutputFault::none ? -1 : openFaultyOutput(options.outputFault, &keep);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, faultyFd >= 0 ? faultyFd : outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, options.mergeStreams ? outFd : errFd, 2);
    // An ignored disposition passes on to the program; this process ignores
    // SIGPIPE only for the moment of the spawn, and only for a reader gone,
    // which the default would make a death by SIGPIPE.
    struct sigaction ignore = {};
    ignore.sa_handler = options.outputFault == OutputFault::readerGone ? SIG_IGN : SIG_DFL;
    struct sigaction saved = {};
    sigaction(SIGPIPE, nullptr, &saved);
    if (options.outputFault == OutputFault::readerGone) sigaction(SIGPIPE, &ignore, nullptr);
    pid_t pid = -1;
    int spawned = options.outputFault != OutputFault::none && faultyFd < 0
                      ? errno
                      : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    if (options.outputFault == OutputFault::readerGone) sigaction(SIGPIPE, &saved, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    if (faultyFd >= 0) close(faultyFd);

    // A failed spawn or wait leaves status -1 and says so first on standard
    // error, where every test that runs a program looks.
    ProgramRun run{-1, "", ""};
    std::string failure = spawned != 0 ? "posix_spawn failed on error " + std::to_string(spawned) : "";
    if (spawned == 0) {
        int status = 0;
        failure = awaitEnd(pid, options.deadlineSeconds, &status);
        if (failure.empty()) run.status = tools::exitStatusOf(status);
    }
    if (keep >= 0) close(keep);
    run.out = readWhole(outTemplate);
    run.err = failure.empty() ? readWhole(errTemplate) : "runProgram: " + failure + "\n" + readWhole(errTemplate);
    unlink(outTemplate);
    unlink(errTemplate);
    return run;
}

void setEnvironmentVariable(const char* name, const char* value) { setenv(name, value, 1); }
