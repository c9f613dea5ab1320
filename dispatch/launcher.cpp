#include "dispatch/launcher.h"

#include <cstdio>

#include "diag/error_reporter.h"
#include "platform/startup.h"

namespace {

// Room for the program name, a blank, the longest signed 32-bit number
// ("-2147483648") and the terminating NUL.
constexpr int kCommandLineSize = sizeof(JOB_PROGRAM_NAME) + 1 + 11;

}  // namespace

LaunchResult launch(ProcessorSlot* slot, std::int32_t seconds) {
    char commandLine[kCommandLineSize];
    std::snprintf(commandLine, sizeof commandLine, JOB_PROGRAM_NAME " %d", static_cast<int>(seconds));

    STARTUPINFOA startupInfo = {};
    startupInfo.cb = sizeof startupInfo;
    PROCESS_INFORMATION created = {};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startupInfo, &created)) {
        printError("CreateProcess");
        return LAUNCH_FAILED;
    }
    slot->processInfo = created;
    slot->isFree = 0;

    if (const char* failed = bindChildToScheduler(created.hProcess)) {
        printError(failed);
        // A job that could outlive the scheduler is not started.
        stopJob(slot);
        return LAUNCH_FAILED;
    }

    LaunchResult result = LAUNCH_PINNED;
    // The slot's mask is one bit of the lowest 16, so it widens unchanged.
    DWORD_PTR mask = static_cast<DWORD_PTR>(static_cast<std::uint32_t>(slot->affinityMask));
    if (!SetProcessAffinityMask(created.hProcess, mask)) {
        printError("SetProcessAffinityMask");
        result = LAUNCH_UNPINNED;
    }
    if (ResumeThread(created.hThread) == 0xFFFFFFFFu) {
        printError("ResumeThread");
        // A child that never runs would never end: end it now, so that no
        // wait is ever made on it.
        stopJob(slot);
        return LAUNCH_FAILED;
    }
    return result;
}

void stopJob(ProcessorSlot* slot) {
    HANDLE process = slot->processInfo.hProcess;
    // Waits only for a child that was really told to end; a wait on one that
    // was not could block for the rest of its run.
    if (TerminateProcess(process, 1)) WaitForMultipleObjects(1, &process, FALSE, INFINITE);
    releaseSlot(slot);
}
