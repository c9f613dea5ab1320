// The two sides of a held start that other operations need: letting a held
// child go on into exec, and letting it go without running.
#ifndef PLATFORM_HELD_START_H
#define PLATFORM_HELD_START_H

#include "platform/linux/child_table.h"

namespace posix_platform {

// Lets a held child go on into exec. Returns 0, or the errno of a release
// that could not be sent (the child is gone).
int releaseHold(ChildRecord& record);

// The thread handle is closed: a child never released leaves with status 127
// without running the job program.
void discardHold(ChildRecord& record);

// Waits, where the child was released, until it has run its exec or ended
// before it: a signal sent to it before then would be dropped, as the held
// child drops whatever comes to it before its exec.
void awaitReleasedExec(ChildRecord& record);

}  // namespace posix_platform

#endif
