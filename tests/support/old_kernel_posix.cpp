// old_kernel COMMAND [ARGS...]
//
// Runs COMMAND as if on a kernel older than Linux 5.3: a seccomp filter
// answers pidfd_open, pidfd_send_signal, clone3 and close_range with ENOSYS,
// as a kernel that does not know them would, and lets every other call
// through. The filter survives exec and fork, so it holds for everything
// COMMAND starts: a test run, the scheduler it starts and the scheduler's
// children.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The build names the audit architecture of the system it builds for
// (AUDIT_ARCH_X86_64, say): system call numbers mean something only within
// one architecture.
const __u32 kArchitecture = OLD_KERNEL_AUDIT_ARCH;

// Numbers from here up are no call of the native table. On x86-64 they are
// the x32 calls, which share the native architecture value: a kernel built
// without x32 answers them all with ENOSYS, and so does the filter, so that
// none of the calls below can get through by another number.
const __u32 kForeignNumbers = 0x40000000u;

const long kMissingCalls[] = {SYS_pidfd_open, SYS_pidfd_send_signal, SYS_clone3, SYS_close_range};

constexpr std::size_t kMissingCount = sizeof kMissingCalls / sizeof kMissingCalls[0];

constexpr std::size_t kProgramLength = 5 + kMissingCount + 2;

sock_filter statement(__u16 code, __u32 value) { return sock_filter{code, 0, 0, value}; }

sock_filter jumpIfEqual(__u32 value, __u8 ifEqual, __u8 otherwise) {
    return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, ifEqual, otherwise, value};
}

// The filter: architecture first, then the call's number. A call of another
// architecture (a 32-bit one made by a 64-bit process, say) has numbers of
// its own, which the checks below do not know, so it ends the process rather
// than pass unchecked.
void buildProgram(sock_filter* program) {
    std::size_t at = 0;
    program[at++] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    program[at++] = jumpIfEqual(kArchitecture, 1, 0);
    program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    program[at++] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    // Jumps count from the next instruction: past the remaining number
    // checks and the allow, onto the ENOSYS answer.
    program[at++] = sock_filter{BPF_JMP | BPF_JGE | BPF_K, static_cast<__u8>(kMissingCount + 1), 0,
                                kForeignNumbers};
    for (std::size_t i = 0; i < kMissingCount; ++i) {
        __u8 toMissing = static_cast<__u8>(kMissingCount - i);
        program[at++] = jumpIfEqual(static_cast<__u32>(kMissingCalls[i]), toMissing, 0);
    }
    program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
}

int failed(const char* call) {
    int error = errno;
    std::fprintf(stderr, "old_kernel: %s failed on error %d: %s\n", call, error, std::strerror(error));
    return 126;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: old_kernel COMMAND [ARGS...]\n");
        return 2;
    }
    sock_filter program[kProgramLength];
    buildProgram(program);
    sock_fprog filter = {static_cast<unsigned short>(kProgramLength), program};

    // Without this, only a privileged process may install a filter; with it,
    // nothing COMMAND runs can gain privileges the filter would not expect.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed("prctl(PR_SET_NO_NEW_PRIVS)");
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return failed("prctl(PR_SET_SECCOMP)");

    execvp(argv[1], argv + 1);
    int error = errno;
    std::fprintf(stderr, "old_kernel: cannot run %s: %s\n", argv[1], std::strerror(error));
    return error == ENOENT ? 127 : 126;
}
