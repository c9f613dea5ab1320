// The held clone on architectures without its entry code: never available,
// so every held start takes the fork path.
#include "platform/linux/held_clone.h"

#include <cerrno>

namespace posix_platform {

int startHeldClone(HeldLaunch& launch, pid_t* pid, int* pidfd) {
    (void)launch;
    (void)pid;
    (void)pidfd;
    return ENOSYS;
}

}  // namespace posix_platform
