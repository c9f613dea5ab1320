#include "dispatch/dispatcher.h"

#include "diag/error_reporter.h"
#include "diag/standard_output.h"
#include "dispatch/launcher.h"

namespace {

struct JobCursor {
    const std::int32_t* jobs;
    int count;
    int next;    // the first job not yet launched; only grows
    bool clean;  // no failure reported so far
};

// Gives `slot` the next job that starts. A job that fails to start has been
// reported and leaves the slot free, so the job after it is tried at once:
// a failed launch never leaves a slot that nothing can end.
void fillSlot(ProcessorSlot* slot, JobCursor* cursor) {
    while (cursor->next < cursor->count) {
        std::int32_t seconds = cursor->jobs[cursor->next++];
        LaunchResult result = launch(slot, seconds);
        if (result == LAUNCH_FAILED) {
            cursor->clean = false;
            continue;
        }
        if (result == LAUNCH_UNPINNED) cursor->clean = false;
        printOutput("launched %d second job on processor with mask %#6.4x\n", static_cast<int>(seconds),
                    static_cast<unsigned>(slot->affinityMask));
        flushOutput();
        return;
    }
}

}  // namespace

bool runJobs(ProcessorSlot* slots, int processorCount, const std::int32_t* jobs, int jobCount) {
    JobCursor cursor = {jobs, jobCount, 0, true};
    for (int k = 0; k < processorCount; ++k) fillSlot(&slots[k], &cursor);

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
        ProcessorSlot* slot = &slots[slotIndex[ended - WAIT_OBJECT_0]];
        releaseSlot(slot);
        fillSlot(slot, &cursor);
    }
}
