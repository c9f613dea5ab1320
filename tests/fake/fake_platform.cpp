/*
 * Answers the process calls of the code under test from one in-memory world of children on a
 * virtual clock. CreateProcessA adds a child, which is pinned and bound while suspended;
 * ResumeThread sets its start and end, and WaitForMultipleObjects moves the clock to the next end.
 * Handles are encoded child indices, so a call finds its child by arithmetic, and counted closes
 * reveal one used too late. Calls that can be made to fail ask failsNow, which counts them against
 * the failures given to fakeReset. Misuse is only recorded as a fault, so a test must look at the
 * faults after its run.
 */
#include "fake/fake_platform.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/command_line.h"
#include "platform/batch_system.h"
#include "platform/child_end.h"
#include "platform/startup.h"

namespace {

// Shared by the fake calls without a lock, so they must not be made from two threads at once.
FakeState state;
DWORD lastError = 0;

// All bits set, hence odd and far beyond any child's index: childOf gives null for it, and a pin
// or a close of it is a fault.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// Handle values: child index * 2 + 2 for the process, + 3 for the thread, so
// no handle is null and each names one child and one kind.
HANDLE processHandle(std::size_t index) { return reinterpret_cast<HANDLE>(index * 2 + 2); }
HANDLE threadHandle(std::size_t index) { return reinterpret_cast<HANDLE>(index * 2 + 3); }

// Undoes the encoding: 9 asked for as a thread is odd, as it must be, and (9 - 2) / 2 is 3, the
// same child as process handle 8. Null, a handle of the other kind and an index not yet created
// give null. The pointer is into the vector, so the next CreateProcessA may invalidate it.
FakeChild* childOf(HANDLE handle, bool thread) {
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    if (value < 2 || ((value & 1u) != 0) != thread) return nullptr;
    std::size_t index = (value - 2) / 2;
    return index < state.children.size() ? &state.children[index] : nullptr;
}

// A closed handle still maps to its child, so callers need this test beside childOf.
bool open(const FakeChild& child, bool thread) {
    return (thread ? child.threadCloses : child.processCloses) == 0;
}

// True when this call of `operation` is one chosen to fail; the error is set.
bool failsNow(FakeOperation operation) {
    // Counted before the match, so numbering starts at 1 and failed calls count too: a failure of
    // FAKE_PIN with call 2 spares the first and third pins. Calls refused for a bad handle return
    // before they get here and are not counted.
    int call = ++state.calls[operation];
    for (const FakeFailure& failure : state.failures) {
        if (failure.operation == operation && failure.call == call) {
            lastError = failure.error;
            return true;
        }
    }
    // A success leaves lastError as it was.
    return false;
}

void fault(const std::string& what) { state.faults.push_back(what); }

}  // namespace

// Replaces the whole state, so the clock returns to 0 and children, counts and faults are gone.
// Handles of the former run may then name new children.
void fakeReset(DWORD_PTR processMask, const std::vector<FakeFailure>& failures) {
    state = FakeState{};
    state.processMask = processMask;
    state.failures = failures;
    lastError = 0;
}

// The live state, not a copy: what a test wants from a run must be read before the next fakeReset.
const FakeState& fakeState() { return state; }

HANDLE GetCurrentProcess() { return kCurrentProcess; }

DWORD GetCurrentProcessId() { return 4242; }

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask) {
    if (process != kCurrentProcess) fault("affinity query on another process");
    if (failsNow(FAKE_AFFINITY_QUERY)) return FALSE;
    *processMask = state.processMask;
    *systemMask = state.processMask;
    return TRUE;
}

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
    if (applicationName != nullptr || processAttributes != nullptr || threadAttributes != nullptr ||
        environment != nullptr || currentDirectory != nullptr || inheritHandles != TRUE) {
        fault("create with unexpected arguments");
    }
    // Suspension matters most: it gives the caller time to pin and bind the child before it runs.
    if (creationFlags != (CREATE_SUSPENDED | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS)) {
        fault("create with flags other than suspended, new console, normal priority");
    }
    if (startupInfo == nullptr || startupInfo->cb != sizeof(STARTUPINFOA) || startupInfo->dwFlags != 0) {
        fault("create with a start-up description that is not all zero but its size");
    }
    // A failed create adds no child and leaves processInformation unwritten, so indices follow the
    // successful creates.
    if (failsNow(FAKE_CREATE)) return FALSE;
    FakeChild child{};
    child.commandLine = commandLine;
    state.children.push_back(child);
    std::size_t index = state.children.size() - 1;
    processInformation->hProcess = processHandle(index);
    processInformation->hThread = threadHandle(index);
    processInformation->dwProcessId = static_cast<DWORD>(1000 + index);
    processInformation->dwThreadId = static_cast<DWORD>(2000 + index);
    return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR processMask) {
    FakeChild* child = childOf(process, false);
    if (child == nullptr || !open(*child, false)) {
        fault("pin of a handle that is not an open child");
        lastError = 6;
        return FALSE;
    }
    // A late pin is recorded but still carried out.
    if (child->resumed) fault("pin after the child was let run");
    if (failsNow(FAKE_PIN)) return FALSE;
    child->pinnedMask = processMask;
    return TRUE;
}

const char* prepareSchedulerProcess() {
    return failsNow(FAKE_PREPARE) ? "prepareSchedulerProcess" : nullptr;
}

// Returns null on success, else the name of the operation that failed, with its code in lastError.
const char* bindChildToScheduler(HANDLE process) {
    FakeChild* child = childOf(process, false);
    if (child == nullptr || !open(*child, false)) {
        fault("bind of a handle that is not an open child");
        lastError = 6;
        return "AssignProcessToJobObject";
    }
    if (child->resumed) fault("bind after the child was let run");
    if (failsNow(FAKE_BIND)) return "AssignProcessToJobObject";
    child->bound = true;
    return nullptr;
}

DWORD ResumeThread(HANDLE thread) {
    FakeChild* child = childOf(thread, true);
    if (child == nullptr || !open(*child, true)) {
        fault("resume of a handle that is not an open child thread");
        lastError = 6;
        return 0xFFFFFFFFu;
    }
    // A child running unbound would not be tied to the scheduler's lifetime.
    if (!child->bound) fault("child let run before it was bound to the scheduler");
    if (failsNow(FAKE_RESUME)) return 0xFFFFFFFFu;
    child->resumed = true;
    child->startTime = state.now;
    // The duration is what follows the first space, so the command line must have one.
    // "busyWork_64.exe 5" resumed at 3 ends at 8; zero or a negative number ends at 3, its start.
    std::int32_t seconds = readInt32(std::strchr(child->commandLine.c_str(), ' ') + 1);
    child->endTime = state.now + (seconds > 0 ? seconds : 0);
    return 1;
}

BOOL readChildEnd(HANDLE process, ChildEnd* end) {
    FakeChild* child = childOf(process, false);
    if (child == nullptr || !open(*child, false)) {
        fault("end read on a handle that is not an open child");
        lastError = 6;
        return FALSE;
    }
    if (!child->resumed) fault("end read of a child never let run: it has no program's end to tell of");
    if (child->endTime > state.now) fault("end read of a child that still runs");
    // A chosen failure here does not fail the call: it reports a program that could not be loaded.
    // It must come before the next line, which takes the code failsNow has put in lastError.
    end->ranProgram = !failsNow(FAKE_PROGRAM_START);
    end->code = end->ranProgram ? child->exitCode : lastError;
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
    FakeChild* child = childOf(process, false);
    if (child == nullptr || !open(*child, false)) {
        fault("terminate of a handle that is not an open child");
        lastError = 6;
        return FALSE;
    }
    // A child that has already ended keeps its end and exit code, and a second call changes
    // nothing. One due at 8 and terminated at 5 ends at 5; one never resumed ends at the current
    // time.
    if (!child->terminated && (!child->resumed || child->endTime > state.now)) {
        child->terminated = true;
        child->endTime = state.now;
        child->exitCode = exitCode;
    }
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || waitAll != FALSE || milliseconds != INFINITE) {
        fault("wait with unsupported arguments");
        lastError = 87;
        return WAIT_FAILED;
    }
    long long earliest = LLONG_MAX;
    for (DWORD i = 0; i < count; ++i) {
        FakeChild* child = childOf(handles[i], false);
        if (child == nullptr || !open(*child, false)) {
            fault("wait on a handle that is not an open child");
            lastError = 6;
            return WAIT_FAILED;
        }
        // Its end is still 0, which would otherwise pass for a child that has ended.
        if (!child->resumed && !child->terminated) {
            fault("wait on a child that never runs: the wait would never return");
            lastError = 6;
            return WAIT_FAILED;
        }
        if (child->endTime < earliest) earliest = child->endTime;
    }
    // After the checks but before the clock moves: a failed wait takes no virtual time.
    if (failsNow(FAKE_WAIT)) return WAIT_FAILED;
    // The clock does not go back for a child that ended earlier. At 3, with ends 9, 7 and 7, it
    // moves to 7 and the loop returns index 1, the lowest of those that have ended.
    if (earliest > state.now) state.now = earliest;
    for (DWORD i = 0; i < count; ++i) {
        if (childOf(handles[i], false)->endTime <= state.now) return WAIT_OBJECT_0 + i;
    }
    return WAIT_FAILED;
}

BOOL CloseHandle(HANDLE object) {
    bool thread = (reinterpret_cast<std::uintptr_t>(object) & 1u) != 0;
    FakeChild* child = childOf(object, thread);
    if (child == nullptr) {
        fault("close of a handle that was never opened");
        lastError = 6;
        return FALSE;
    }
    // Thread handles may be closed while the child runs, and so may the process handle of a child
    // that never ran.
    if (!thread && (child->resumed || child->terminated) && child->endTime > state.now) {
        fault("process handle closed while its child still runs");
    }
    int& closes = thread ? child->threadCloses : child->processCloses;
    if (++closes > 1) fault("handle closed twice");
    return TRUE;
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, void* arguments) {
    const DWORD expected =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (flags != expected || source != nullptr || languageId != LANG_USER_DEFAULT || size != 0 ||
        arguments != nullptr) {
        fault("error text asked for in an unexpected way");
    }
    // Codes with the top bit set have no text, as many have none on Windows.
    if ((messageId & 0x80000000u) != 0) return 0;
    // Ends in CR LF, as the system's texts do on Windows.
    char* text = static_cast<char*>(std::malloc(32));
    // The longest code that gets here has ten digits, so the text needs at most 21 bytes with its
    // terminator. The caller receives the pointer through buffer, and owes it to LocalFree.
    int length = std::snprintf(text, 32, "text of %u\r\n", static_cast<unsigned>(messageId));
    *reinterpret_cast<LPSTR*>(buffer) = text;
    return static_cast<DWORD>(length);
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

// The scheduler's processors are below 16, which a mask names.
BOOL pinToProcessor(HANDLE process, int processor) {
    (void)process;
    (void)processor;
    fault("pin through the wide processor set");
    lastError = 87;
    return FALSE;
}

// The scheduler's jobs have one processor each.
BOOL pinToProcessors(HANDLE process, const int* processors, int count) {
    (void)process;
    (void)processors;
    (void)count;
    fault("pin to a set of processors");
    lastError = 87;
    return FALSE;
}

// The scheduler's at most 16 jobs are one WaitForMultipleObjects.
DWORD waitForAnyChild(const HANDLE* handles, DWORD count, DWORD milliseconds, DWORD* ended) {
    (void)handles;
    (void)count;
    (void)milliseconds;
    (void)ended;
    // Nothing moves the clock here, so the wait is refused as well as recorded, and ended stays
    // unwritten.
    fault("a wait wider than WaitForMultipleObjects");
    lastError = 87;
    return WAIT_FAILED;
}

// The scheduler watches no input beside its jobs.
DWORD waitForChildOrInput(const HANDLE*, DWORD, const HANDLE*, DWORD, DWORD, DWORD*) {
    fault("a wait that watches an input");
    lastError = 87;
    return WAIT_FAILED;
}
