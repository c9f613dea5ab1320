// Waiting a bounded time for a piped child's output, so that a program that
// follows it can do something else at set times while none comes.
#ifndef TOOLS_PIPED_OUTPUT_WAIT_H
#define TOOLS_PIPED_OUTPUT_WAIT_H

#include "tools/piped_child.h"

namespace tools {

// Waits until readPipedChild on `child` would return at once (output has
// come, or the pipe's end), or `milliseconds` have passed, and stores in
// `*ready` which it was.
ToolError waitForPipedOutput(PipedChild* child, int milliseconds, bool* ready);

}  // namespace tools

#endif
