#include "dispatch/dispatcher.h"

#include "core/launch_line.h"
#include "dispatch/error_reporter.h"
#include "dispatch/standard_output.h"
#include "dispatch/launcher.h"
#include "platform/program_start.h"

namespace {

struct JobCursor {
    const std::int32_t* jobs;
    int count;
    int next;    // the first job not yet launched; only grows
    bool clean;  // no failure reported so far
};

// Gives `slot` the next job that starts, and sets `seconds` to its duration.
// A job that fails to start has been reported and leaves the slot free, so the
// job after it is tried at once: a failed launch never leaves a slot that
// nothing can end.
void fillSlot(ProcessorSlot* slot, JobCursor* cursor, std::int32_t* seconds) {
    while (cursor->next < cursor->count) {
        *seconds = cursor->jobs[cursor->next++];
        LaunchResult result = launch(slot, *seconds);
        if (result == LAUNCH_FAILED) {
            cursor->clean = false;
            continue;
        }
        if (result == LAUNCH_UNPINNED) cursor->clean = false;
        char line[kLaunchLineSize];
        int length = formatLaunchLine(line, *seconds, slot->affinityMask);
        writeOutput(stdout, line, static_cast<std::size_t>(length));
        flushOutput(stdout);
        return;
    }
}

// Linux loads a job's program only by the exec after its resume, and waiting
// for that exec at each launch made 2,000 zero-second jobs take 2.7 times as
// long (README.md), so a program that could not be loaded is learned of at
// the child's end: reported then as the failed create it is on Windows,
// where CreateProcess finds it, with the job it was. Returns whether the job
// ran.
bool checkProgramRan(const ProcessorSlot* slot, std::int32_t seconds) {
    if (awaitProgramStart(slot->processInfo.hProcess)) return true;
    printError("CreateProcess");
    std::fprintf(stderr, "for the %d second job launched on processor with mask %#6.4x\n", static_cast<int>(seconds),
                 static_cast<unsigned>(slot->affinityMask));
    return false;
}

}  // namespace

bool runJobs(ProcessorSlot* slots, int processorCount, const std::int32_t* jobs, int jobCount) {
    JobCursor cursor = {jobs, jobCount, 0, true};
    // The duration of the job each busy slot runs.
    std::int32_t running[kMaxProcessorSlots];
    for (int k = 0; k < processorCount; ++k) fillSlot(&slots[k], &cursor, &running[k]);

    // Entry i of both arrays describes the same busy slot.
    HANDLE handles[kMaxProcessorSlots];
    int slotIndex[kMaxProcessorSlots];
    for (;;) {
        DWORD busy = 0;
        for (int k = 0; k < processorCount; ++k) {
            if (slots[k].isFree) continue;
            handles[busy] = slots[k].processInfo.hProcess;
            slotIndex[busy] = k;
            ++busy;
        }
        if (busy == 0) return cursor.clean;

        DWORD ended = WaitForMultipleObjects(busy, handles, FALSE, INFINITE);
        if (ended >= WAIT_OBJECT_0 + busy) {
            // The result names no child. Waiting again would fail the same way
            // or spin, so the run ends here, and takes its children with it.
            printError("WaitForMultipleObjects");
            for (DWORD i = 0; i < busy; ++i) stopJob(&slots[slotIndex[i]]);
            return false;
        }
        int k = slotIndex[ended - WAIT_OBJECT_0];
        if (!checkProgramRan(&slots[k], running[k])) cursor.clean = false;
        releaseSlot(&slots[k]);
        fillSlot(&slots[k], &cursor, &running[k]);
    }
}
