// The system call on x86-64, as the kernel takes it: number in rax, arguments
// in rdi, rsi, rdx and r10, result or -errno back in rax. Built like the held
// clone, without sanitizers or builtins: a held child calls it.
#include "platform/linux/system_call.h"

namespace posix_platform {

long systemCall(long number, long a, long b, long c, long d) {
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                 : "rcx", "r11", "memory");
    return result;
}

}  // namespace posix_platform
