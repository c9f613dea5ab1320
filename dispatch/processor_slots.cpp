/*
 * Turns an affinity mask into a table of free slots and makes a slot free again once its child is
 * done with. A slot's index is not its processor's number when the mask has gaps: mask 0b1010
 * gives slot 0 processor 1 and slot 1 processor 3.
 */
#include "dispatch/processor_slots.h"

#include <cstdio>

#include "core/output_lines.h"
#include "report/error_reporter.h"
#include "report/standard_output.h"

bool readProcessAffinityMask(DWORD_PTR* mask) {
    DWORD_PTR systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), mask, &systemMask)) {
        printError("GetProcessAffinityMask");
        return false;
    }
    return true;
}

int listUsableProcessors(DWORD_PTR mask, int* processors) {
    int count = 0;
    for (int n = 0; n < kMaxProcessorSlots; ++n) {
        if ((mask >> n) & 1u) processors[count++] = n;
    }
    return count;
}

void printBanner(DWORD_PTR mask, int processorCount, DWORD processId) {
    printOutput(stdout, kBannerFormat, static_cast<unsigned>(mask & 0xFFFFFFFFu), processorCount, static_cast<int>(processId));
    // A redirected stdout would otherwise keep the banner in its buffer.
    flushOutput(stdout);
}

int initProcessorSlots(DWORD_PTR mask, ProcessorSlot* slots) {
    int processors[kMaxProcessorSlots];
    int count = listUsableProcessors(mask, processors);
    for (int k = 0; k < count; ++k) {
        slots[k].affinityMask = std::int32_t{1} << processors[k];
        slots[k].processInfo = PROCESS_INFORMATION{};
        slots[k].isFree = 1;
        slots[k].processor = processors[k];
    }
    return count;
}

void releaseSlot(ProcessorSlot* slot) {
    CloseHandle(slot->processInfo.hThread);
    CloseHandle(slot->processInfo.hProcess);
    // The closed handles' values are cleared, since the system may give them to other objects.
    slot->processInfo = PROCESS_INFORMATION{};
    slot->isFree = 1;
}
