// The held clone: a child that shares the scheduler's memory instead of copying
// it, so that making it costs the same however large the scheduler is.
#ifndef PLATFORM_HELD_CLONE_H
#define PLATFORM_HELD_CLONE_H

#include <sys/types.h>

#include "platform/linux/held_launch.h"

namespace posix_platform {

// Makes a child by clone3 (CLONE_VM | CLONE_PIDFD | CLONE_CLEAR_SIGHAND, exit
// signal SIGCHLD; Linux 5.5) that runs the steps of `launch.steps` on
// `launch`'s stack: it waits on `launch.hold` until the word says run (it
// execs `launch.path`) or leave (it ends with 127). A failed step or exec
// leaves its errno in `launch.execError`; the kernel clears `launch.sharing`
// at the child's exec or end. Every signal must be blocked across the call. Returns
// 0 with the child's pid and pidfd, or the errno of the failure: ENOSYS where
// the build has no held clone.
int startHeldClone(HeldLaunch& launch, pid_t* pid, int* pidfd);

}  // namespace posix_platform

#endif
