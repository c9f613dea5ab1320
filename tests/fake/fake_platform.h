// A fake of the platform operations for driving the dispatcher and launcher
// through chosen failures. Children live on a virtual clock: a resumed child
// ends its duration after its resume, a terminated one at once, so waits
// return in a known order without any real time passing.
#ifndef TESTS_FAKE_FAKE_PLATFORM_H
#define TESTS_FAKE_FAKE_PLATFORM_H

#include <string>
#include <vector>

#include "platform/platform.h"

enum FakeOperation {
    FAKE_AFFINITY_QUERY,  // GetProcessAffinityMask
    FAKE_CREATE,          // CreateProcessA
    FAKE_PIN,             // SetProcessAffinityMask
    FAKE_RESUME,          // ResumeThread
    FAKE_PROGRAM_START,   // readChildEnd: the ended child's program could not be loaded
    FAKE_WAIT,            // WaitForMultipleObjects
    FAKE_BIND,            // bindChildToScheduler
    FAKE_PREPARE,         // prepareSchedulerProcess
    FAKE_OPERATIONS
};

// Call number `call` (from 1) of `operation` fails with `error`.
struct FakeFailure {
    FakeOperation operation;
    int call;
    DWORD error;
};

struct FakeChild {
    std::string commandLine;
    DWORD_PTR pinnedMask;  // 0 when never pinned
    bool bound;  // tied to the scheduler's lifetime before it ran
    bool resumed;
    bool terminated;
    long long startTime;
    long long endTime;
    DWORD exitCode;  // 0 for a child that ran its time; TerminateProcess's code
    int processCloses;
    int threadCloses;
};

struct FakeState {
    DWORD_PTR processMask;
    std::vector<FakeFailure> failures;
    std::vector<FakeChild> children;
    long long now;
    int calls[FAKE_OPERATIONS];
    // Misuse the real system would punish with a hang or a leak.
    std::vector<std::string> faults;
};

// Starts a fresh fake world with the scheduler allowed on `processMask`.
void fakeReset(DWORD_PTR processMask, const std::vector<FakeFailure>& failures);

const FakeState& fakeState();

#endif
