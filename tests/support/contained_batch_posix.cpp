// contained_batch [--contain[=required]] SCHEDULE_TYPE FILE
//
// Runs every job of FILE at once, each line `ESTIMATE COMMAND`, through the
// platform's held start, with the run contained as `--contain` asks
// (containment.h), and waits for them all. It stands in for a batch runner in
// the containment tests: it starts the way one does (prepareSchedulerProcess,
// then startContainment) and ends the way one does (endContainment). COMMAND
// is split at blanks, without quotes, as the held start splits a line; each
// job runs in a session of its own with its standard streams on /dev/null,
// as the scheduler's jobs do.
// Exits 0 once every job has ended, 1 when a call failed, 2 when the command
// line was wrong or the system refused the containment required; it prints nothing else but
// its failures and the containment's reason, on standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/containment.h"
#include "platform/platform.h"
#include "platform/startup.h"

namespace {

int failed(const char* call) {
    std::fprintf(stderr, "contained_batch: %s failed on error %u\n", call, static_cast<unsigned>(GetLastError()));
    return 1;
}

// The commands of FILE's job lines, in order; false when it cannot be read.
bool readJobs(const char* path, std::vector<std::string>* commands) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return false;
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        const char* blank = std::strchr(line, ' ');
        if (line[0] == '\0' || line[0] == '#' || blank == nullptr) continue;
        commands->push_back(blank + 1);
    }
    std::fclose(file);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ContainmentMode mode = CONTAIN_OFF;
    int at = 1;
    if (at < argc && std::strcmp(argv[at], "--contain") == 0) mode = CONTAIN_PREFERRED, ++at;
    else if (at < argc && std::strcmp(argv[at], "--contain=required") == 0) mode = CONTAIN_REQUIRED, ++at;
    std::vector<std::string> commands;
    if (argc - at != 2 || !readJobs(argv[at + 1], &commands)) {
        std::fprintf(stderr, "usage: contained_batch [--contain[=required]] SCHEDULE_TYPE FILE\n");
        return 2;
    }

    if (const char* call = prepareSchedulerProcess()) return failed(call);
    Containment containment;
    int refused = startContainment(mode, &containment);
    if (containment.reason[0] != '\0') std::fprintf(stderr, "contained_batch: %s\n", containment.reason);
    if (refused != 0) return containment.refused ? 2 : 1;

    std::vector<HANDLE> running;
    for (std::string& command : commands) {
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION created = {};
        if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NEW_CONSOLE, nullptr, nullptr,
                            &startup, &created)) {
            return failed("CreateProcessA");
        }
        if (const char* call = bindChildToScheduler(created.hProcess)) return failed(call);
        if (ResumeThread(created.hThread) == 0xFFFFFFFFu) return failed("ResumeThread");
        CloseHandle(created.hThread);
        running.push_back(created.hProcess);
    }
    for (HANDLE process : running) {
        if (WaitForMultipleObjects(1, &process, FALSE, INFINITE) == WAIT_FAILED) return failed("WaitForMultipleObjects");
        CloseHandle(process);
    }
    if (endContainment(&containment) != 0) return failed("endContainment");
    return 0;
}
