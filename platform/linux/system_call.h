// One system call, made without the C library's errno: the child of a start
// makes every call through it, since a held clone runs on this process's
// memory, where errno and the library's locks belong to the parent.
#ifndef PLATFORM_SYSTEM_CALL_H
#define PLATFORM_SYSTEM_CALL_H

namespace posix_platform {

// Makes system call `number` with up to four arguments (the rest 0). Returns
// its result, or the negated errno of its failure.
long systemCall(long number, long a = 0, long b = 0, long c = 0, long d = 0);

}  // namespace posix_platform

#endif
