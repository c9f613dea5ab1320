// The last error of the calling thread on POSIX, as GetLastError reports it,
// and the operations' one way to set it.
#ifndef PLATFORM_ERROR_TEXT_H
#define PLATFORM_ERROR_TEXT_H

#include "platform/platform.h"

namespace posix_platform {

// Sets the error GetLastError reports and returns FALSE.
BOOL failWith(int code);

}  // namespace posix_platform

#endif
