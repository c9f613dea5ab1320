// The system call through the C library, on architectures without the held
// clone: only a forked child, which owns its copy of errno, calls it.
#include "platform/linux/system_call.h"

#include <cerrno>
#include <unistd.h>

namespace posix_platform {

long systemCall(long number, long a, long b, long c, long d) {
    long result = syscall(number, a, b, c, d);
    return result == -1 ? -errno : result;
}

}  // namespace posix_platform
