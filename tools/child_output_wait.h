// Waiting a bounded time for a child's standard output, so that a program
// that follows it can do something else at set times while none comes.
#ifndef TOOLS_CHILD_OUTPUT_WAIT_H
#define TOOLS_CHILD_OUTPUT_WAIT_H

#include "tools/child.h"

namespace tools {

// Waits until readChild of `child`'s standard output would return at once
// (output has come, or the pipe's end), or `milliseconds` have passed, and
// stores in `*ready` which it was.
report::Failure waitForChildOutput(Child* child, int milliseconds, bool* ready);

}  // namespace tools

#endif
