#include "platform/platform.h"
#include "support/child_process.h"

std::vector<int> usableProcessors() {
    DWORD_PTR mask = 0;
    DWORD_PTR systemMask = 0;
    std::vector<int> processors;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mask, &systemMask)) return processors;
    for (int n = 0; n < 16; ++n) {
        if ((mask >> n) & 1u) processors.push_back(n);
    }
    return processors;
}
