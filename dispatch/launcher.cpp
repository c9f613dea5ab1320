#include "dispatch/launcher.h"

#include <cstdio>

#include "platform/batch_system.h"
#include "platform/startup.h"
#include "report/error_reporter.h"

namespace {

// Room for the program name, a blank, the longest signed 32-bit number
// ("-2147483648") and the terminating NUL.
constexpr int kCommandLineSize = sizeof(JOB_PROGRAM_NAME) + 1 + 11;

// A mask names the processors below its width; a processor above them is
// pinned through the system's wider set.
BOOL pinChild(HANDLE process, int processor) {
    if (processor < static_cast<int>(sizeof(DWORD_PTR) * 8)) {
        return SetProcessAffinityMask(process, DWORD_PTR{1} << processor);
    }
    return pinToProcessor(process, processor);
}

}  // namespace

LaunchResult launch(ProcessorSlot* slot, std::int32_t seconds) {
    char commandLine[kCommandLineSize];
    std::snprintf(commandLine, sizeof commandLine, JOB_PROGRAM_NAME " %d", static_cast<int>(seconds));
    StartRequest request;
    request.commandLine = commandLine;
    StartFailure failure;
    LaunchResult result = startOnSlot(slot, request, &failure);
    reportStartFailure(failure);
    return result;
}

LaunchResult startOnSlot(ProcessorSlot* slot, const StartRequest& request, StartFailure* failure) {
    STARTUPINFOA startupInfo = {};
    startupInfo.cb = sizeof startupInfo;
    DWORD flags = CREATE_SUSPENDED | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS;
    if (request.ownStreams) {
        flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS;
        startupInfo.dwFlags = STARTF_USESTDHANDLES;
        startupInfo.hStdInput = request.standardHandles[0];
        startupInfo.hStdOutput = request.standardHandles[1];
        startupInfo.hStdError = request.standardHandles[2];
    }
    PROCESS_INFORMATION created = {};
    if (!CreateProcessA(nullptr, request.commandLine, nullptr, nullptr, TRUE, flags, request.environment, nullptr,
                        &startupInfo, &created)) {
        failure->operation = "CreateProcess";
        failure->error = GetLastError();
        return LAUNCH_FAILED;
    }
    slot->processInfo = created;
    slot->isFree = 0;

    if (const char* failed = bindChildToScheduler(created.hProcess)) {
        failure->operation = failed;
        failure->error = GetLastError();
        // A job that could outlive the scheduler is not started.
        stopJob(slot);
        return LAUNCH_FAILED;
    }

    LaunchResult result = LAUNCH_PINNED;
    BOOL pinned = request.processorCount > 1
                      ? pinToProcessors(created.hProcess, request.processors, request.processorCount)
                      : pinChild(created.hProcess, slot->processor);
    if (!pinned) {
        failure->pinOperation = "SetProcessAffinityMask";
        failure->pinError = GetLastError();
        result = LAUNCH_UNPINNED;
    }
    if (ResumeThread(created.hThread) == 0xFFFFFFFFu) {
        failure->operation = "ResumeThread";
        failure->error = GetLastError();
        // A child that never runs would never end: end it now, so that no
        // wait is ever made on it.
        stopJob(slot);
        return LAUNCH_FAILED;
    }
    return result;
}

void reportStartFailure(const StartFailure& failure) {
    if (failure.pinOperation != nullptr) {
        SetLastError(failure.pinError);
        printError(failure.pinOperation);
    }
    if (failure.operation != nullptr) {
        SetLastError(failure.error);
        printError(failure.operation);
    }
}

void stopJob(ProcessorSlot* slot) {
    HANDLE process = slot->processInfo.hProcess;
    // Waits only for a child that was really told to end; a wait on one that
    // was not could block for the rest of its run.
    if (TerminateProcess(process, 1)) WaitForMultipleObjects(1, &process, FALSE, INFINITE);
    releaseSlot(slot);
}
