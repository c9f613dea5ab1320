// contained_floor [--contain] COUNT PROGRAM [ARGUMENT]
//
// The launch floor of the platform's held start, with or without a contained
// run: COUNT children of `PROGRAM ARGUMENT`, each created held, pinned to a
// processor of this process's mask of its own, resumed and waited for, as many
// at once as there are processors, the next on the processor that fell free.
// With --contain the run is contained first (startContainment, required).
// Prints one line: the mode, the count, the seconds from the first create to
// the last end, and the seconds the containment's start took.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/containment.h"
#include "platform/platform.h"
#include "platform/startup.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int failed(const char* call) {
    std::fprintf(stderr, "contained_floor: %s failed on error %u\n", call, static_cast<unsigned>(GetLastError()));
    return 1;
}

// Creates a held child of `line`, pins it to `processor` and lets it go.
bool launch(std::string line, int processor, HANDLE* process) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                        &created)) {
        return false;
    }
    bool started = SetProcessAffinityMask(created.hProcess, DWORD_PTR{1} << processor) &&
                   ResumeThread(created.hThread) != 0xFFFFFFFFu;
    CloseHandle(created.hThread);
    *process = created.hProcess;
    return started;
}

}  // namespace

int main(int argc, char** argv) {
    bool contain = argc > 1 && std::strcmp(argv[1], "--contain") == 0;
    int at = contain ? 2 : 1;
    if (argc - at < 2 || argc - at > 3) {
        std::fprintf(stderr, "usage: contained_floor [--contain] COUNT PROGRAM [ARGUMENT]\n");
        return 2;
    }
    long count = std::strtol(argv[at], nullptr, 10);
    std::string line = argv[at + 1];
    if (argc - at == 3) line += std::string(" ") + argv[at + 2];

    if (const char* call = prepareSchedulerProcess()) return failed(call);
    auto beforeContainment = std::chrono::steady_clock::now();
    Containment containment;
    if (startContainment(contain ? CONTAIN_REQUIRED : CONTAIN_OFF, &containment) != 0) {
        const char* call = containment.failedCall != nullptr ? containment.failedCall : "startContainment";
        std::fprintf(stderr, "contained_floor: %s: %s failed on error %d\n", containment.reason, call,
                     containment.error);
        return 2;
    }
    double containing = secondsSince(beforeContainment);

    DWORD_PTR mask = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mask, &system)) return failed("GetProcessAffinityMask");
    int processors[MAXIMUM_WAIT_OBJECTS];
    int usable = 0;
    for (int bit = 0; bit < MAXIMUM_WAIT_OBJECTS && bit < static_cast<int>(8 * sizeof mask); ++bit) {
        if ((mask >> bit) & 1u) processors[usable++] = bit;
    }

    HANDLE running[MAXIMUM_WAIT_OBJECTS];
    int runningOn[MAXIMUM_WAIT_OBJECTS];
    DWORD runningCount = 0;
    long started = 0;
    auto start = std::chrono::steady_clock::now();
    for (; started < count && static_cast<int>(runningCount) < usable; ++started, ++runningCount) {
        runningOn[runningCount] = processors[runningCount];
        if (!launch(line, runningOn[runningCount], &running[runningCount])) return failed("a launch");
    }
    while (runningCount > 0) {
        DWORD ended = WaitForMultipleObjects(runningCount, running, FALSE, INFINITE);
        if (ended >= runningCount) return failed("WaitForMultipleObjects");
        CloseHandle(running[ended]);
        if (started < count) {
            if (!launch(line, runningOn[ended], &running[ended])) return failed("a launch");
            ++started;
        } else {
            --runningCount;
            running[ended] = running[runningCount];
            runningOn[ended] = runningOn[runningCount];
        }
    }
    double wall = secondsSince(start);
    if (endContainment(&containment) != 0) return failed("endContainment");
    std::printf("%s %ld %.4f %.4f\n", contain ? "contained" : "plain", count, wall, containing);
    return 0;
}
