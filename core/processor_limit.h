// How many processors a scheduler uses at most: processors 0 to 15. The
// dispatcher waits on one handle per processor, within the system's limit of
// 64 for one wait.
#ifndef CORE_PROCESSOR_LIMIT_H
#define CORE_PROCESSOR_LIMIT_H

// Processors 16 and above are never used, whatever the affinity mask allows.
constexpr int kMaxProcessorSlots = 16;

#endif
