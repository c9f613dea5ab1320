// The processors a batch runs on, the same for every tool: scheduler-batch
// runs on them, and scheduler-plan --jobs plans for them.
#ifndef TOOLS_BATCH_PROCESSORS_H
#define TOOLS_BATCH_PROCESSORS_H

#include <vector>

namespace tools {

// The processors a batch runs on: the program's own set, by number, up to
// as many as the platform runs at once (the rest said once), or 0 to N-1 for
// `requested` N > 0, a machine of N for a plan. False with the failure said,
// also when no processor is usable, which stops the tool: `instead` says
// what that means for it ("no job ran").
bool batchProcessors(const char* program, int requested, const char* instead, std::vector<int>* processors);

}  // namespace tools

#endif
