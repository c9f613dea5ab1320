#include "dispatch/processor_slots.h"
#include "platform/platform.h"
#include "support/child_process.h"

// The processors the scheduler would use if started from this process.
std::vector<int> usableProcessors() {
    DWORD_PTR mask = 0;
    DWORD_PTR systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mask, &systemMask)) return {};
    int processors[kMaxProcessorSlots];
    int count = listUsableProcessors(mask, processors);
    return std::vector<int>(processors, processors + count);
}
