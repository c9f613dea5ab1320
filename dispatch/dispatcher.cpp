#include "dispatch/dispatcher.h"

#include "core/launch_line.h"
#include "dispatch/launcher.h"
#include "dispatch/wide_dispatch.h"
#include "platform/batch_system.h"
#include "platform/child_end.h"
#include "report/error_reporter.h"
#include "report/standard_output.h"

namespace {

// A job whose program could not be loaded is reported as the failed create
// it is, with the job it was, when its child's end tells of it: Linux loads
// a program only by the exec after the resume, and waiting for that exec at
// each launch would keep every next launch waiting on the child before it
// to load its program, time in which no other job can start.
// Returns whether the job ran.
bool checkProgramRan(const ProcessorSlot* slot, std::int32_t seconds) {
    ChildEnd end;
    if (!readChildEnd(slot->processInfo.hProcess, &end)) {
        printError("GetExitCodeProcess");
    } else if (!end.ranProgram) {
        printErrorCode("CreateProcess", static_cast<int>(end.code));
    } else {
        return true;
    }
    std::fprintf(stderr, "for the %d second job launched on processor with mask %#6.4x\n", static_cast<int>(seconds),
                 static_cast<unsigned>(slot->affinityMask));
    return false;
}

int lowestFreeSlot(const Dispatch* dispatch) {
    for (int k = 0; k < dispatch->slotCount; ++k) {
        if (dispatch->slots[k].isFree) return k;
    }
    return -1;
}

}  // namespace

// A job that fails to start has been reported and leaves its slot free, so
// the job after it is tried at once on the same slot: a failed launch never
// leaves a slot that nothing can end.
bool runJobs(ProcessorSlot* slots, int processorCount, const std::int32_t* jobs, int jobCount) {
    int slotJob[kMaxProcessorSlots];
    HANDLE handles[kMaxProcessorSlots];
    int busySlot[kMaxProcessorSlots];
    Dispatch dispatch;
    beginDispatch(&dispatch, slots, processorCount, jobCount, slotJob, handles, busySlot, nullptr);
    bool clean = true;  // no failure reported so far
    for (;;) {
        DispatchStep step = nextDispatchStep(&dispatch, INFINITE);
        ProcessorSlot* slot = &slots[step.slot];
        switch (step.kind) {
        case STEP_START: {
            std::int32_t seconds = jobs[step.job];
            LaunchResult result = launch(slot, seconds);
            if (result != LAUNCH_PINNED) clean = false;
            if (result == LAUNCH_FAILED) break;
            char line[kLaunchLineSize];
            int length = formatLaunchLine(line, seconds, slot->affinityMask);
            writeOutput(stdout, line, static_cast<std::size_t>(length));
            flushOutput(stdout);
            break;
        }
        case STEP_ENDED:
            if (!checkProgramRan(slot, jobs[step.job])) clean = false;
            break;
        case STEP_WAITED_OUT:
        case STEP_INPUT:  // never: the scheduler watches no input
            break;
        case STEP_WAIT_FAILED:
            // The result names no child. Waiting again would fail the same way
            // or spin, so the run ends here, and takes its children with it.
            printError("WaitForMultipleObjects");
            stopRunningJobs(&dispatch);
            return false;
        case STEP_DONE:
            return clean;
        }
    }
}

void beginDispatch(Dispatch* dispatch, ProcessorSlot* slots, int slotCount, int jobCount, int* slotJob,
                   HANDLE* handles, int* busySlot, int* retries) {
    *dispatch = Dispatch();
    dispatch->slots = slots;
    dispatch->slotCount = slotCount;
    dispatch->jobCount = jobCount;
    dispatch->slotJob = slotJob;
    dispatch->handles = handles;
    dispatch->busySlot = busySlot;
    dispatch->retries = retries;
}

DispatchStep nextDispatchStep(Dispatch* dispatch, DWORD milliseconds) {
    if (dispatch->endedSlot >= 0) {
        releaseSlot(&dispatch->slots[dispatch->endedSlot]);
        dispatch->endedSlot = -1;
        dispatch->heldBack = false;
    }
    if (dispatch->wide != nullptr) {
        DispatchStep start;
        if (jobLeftToStart(dispatch) && nextWideStart(dispatch, &start)) return start;
    }
    int free = jobLeftToStart(dispatch) && !dispatch->heldBack && dispatch->wide == nullptr ? lowestFreeSlot(dispatch)
                                                                                              : -1;
    if (free >= 0) {
        int job;
        if (dispatch->retryCount > 0) {
            job = dispatch->retries[dispatch->retryFirst];
            dispatch->retryFirst = (dispatch->retryFirst + 1) % dispatch->jobCount;
            --dispatch->retryCount;
        } else {
            job = dispatch->next++;
        }
        dispatch->slotJob[free] = job;
        return DispatchStep{STEP_START, free, job};
    }

    DWORD busy = 0;
    for (int k = 0; k < dispatch->slotCount; ++k) {
        if (dispatch->slots[k].isFree) continue;
        dispatch->handles[busy] = dispatch->slots[k].processInfo.hProcess;
        dispatch->busySlot[busy] = k;
        ++busy;
    }
    if (busy == 0 && dispatch->inputCount == 0) return DispatchStep{STEP_DONE, 0, -1};

    DWORD ended = 0;
    DWORD result;
    if (dispatch->inputCount > 0) {
        DWORD inputs = static_cast<DWORD>(dispatch->inputCount);
        result = waitForChildOrInput(dispatch->handles, busy, dispatch->inputs, inputs, milliseconds, &ended);
        if (result == WAIT_OBJECT_0 && ended >= busy) {
            return DispatchStep{STEP_INPUT, static_cast<int>(ended - busy), -1};
        }
    } else if (busy <= MAXIMUM_WAIT_OBJECTS) {
        // The scheduler's at most 16 are one wait; a batch on more
        // processors than one wait watches has the wider wait.
        result = WaitForMultipleObjects(busy, dispatch->handles, FALSE, milliseconds);
        if (result - WAIT_OBJECT_0 < busy) {
            ended = result - WAIT_OBJECT_0;
            result = WAIT_OBJECT_0;
        }
    } else {
        result = waitForAnyChild(dispatch->handles, busy, milliseconds, &ended);
    }
    if (result == WAIT_TIMEOUT) return DispatchStep{STEP_WAITED_OUT, 0, -1};
    if (result != WAIT_OBJECT_0) return DispatchStep{STEP_WAIT_FAILED, 0, -1};
    int k = dispatch->busySlot[ended];
    dispatch->endedSlot = k;
    return DispatchStep{STEP_ENDED, k, dispatch->slotJob[k]};
}

bool retryJobLater(Dispatch* dispatch, int job) {
    if (dispatch->retries == nullptr) return false;
    bool running = false;
    for (int k = 0; k < dispatch->slotCount; ++k) running = running || !dispatch->slots[k].isFree;
    if (!running) return false;
    int at = (dispatch->retryFirst + dispatch->retryCount) % dispatch->jobCount;
    dispatch->retries[at] = job;
    ++dispatch->retryCount;
    dispatch->heldBack = true;
    return true;
}

bool runJobAgain(Dispatch* dispatch, int job) {
    if (dispatch->retries == nullptr) return false;
    // Each job is at most once in the ring or on a slot, so the ring never
    // holds more than jobCount.
    int at = (dispatch->retryFirst + dispatch->retryCount) % dispatch->jobCount;
    dispatch->retries[at] = job;
    ++dispatch->retryCount;
    return true;
}

void stopStarting(Dispatch* dispatch) { dispatch->stopped = true; }

bool jobLeftToStart(const Dispatch* dispatch) {
    return !dispatch->stopped && (dispatch->retryCount > 0 || dispatch->next < dispatch->jobCount);
}

void stopRunningJobs(Dispatch* dispatch) {
    for (int k = 0; k < dispatch->slotCount; ++k) {
        if (!dispatch->slots[k].isFree) stopJob(&dispatch->slots[k]);
    }
    dispatch->endedSlot = -1;
}
