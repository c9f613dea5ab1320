// no_namespaces [--mounts-only | --socketpair] COMMAND [ARGS...]
//
// Runs COMMAND where namespaces are refused, as a container's seccomp policy
// refuses them: a filter answers unshare and setns with EPERM, or with
// --mounts-only mount alone, so that namespaces can be made but no file
// system mounted in them, as an AppArmor policy or a container with a masked
// /proc allows; or with --socketpair socketpair alone, which a policy that
// allows no local sockets refuses. Every other call goes through. The filter survives exec and
// fork, so it holds for everything COMMAND starts.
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

// The build names the audit architecture of the system it builds for:
// system call numbers mean something only within one architecture.
const __u32 kArchitecture = NO_NAMESPACES_AUDIT_ARCH;

// Numbers from here up are no call of the native table (on x86-64, the x32
// calls): refused too, so that no call gets through by another number.
const __u32 kForeignNumbers = 0x40000000u;

constexpr std::size_t kMaxRefused = 2;

sock_filter statement(__u16 code, __u32 value) { return sock_filter{code, 0, 0, value}; }

// Architecture first, then the call's number; a call of another architecture
// ends the process rather than pass unchecked. Returns the length.
std::size_t buildProgram(const long* refused, std::size_t count, sock_filter* program) {
    std::size_t at = 0;
    program[at++] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
    program[at++] = sock_filter{BPF_JMP | BPF_JEQ | BPF_K, 1, 0, kArchitecture};
    program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);
    program[at++] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    // Jumps count from the next instruction: past the remaining number
    // checks and the allow, onto the EPERM answer.
    program[at++] = sock_filter{BPF_JMP | BPF_JGE | BPF_K, static_cast<__u8>(count + 1), 0, kForeignNumbers};
    for (std::size_t i = 0; i < count; ++i) {
        program[at++] = sock_filter{BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u8>(count - i), 0,
                                    static_cast<__u32>(refused[i])};
    }
    program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA));
    return at;
}

int failed(const char* call) {
    int error = errno;
    std::fprintf(stderr, "no_namespaces: %s failed on error %d: %s\n", call, error, std::strerror(error));
    return 126;
}

}  // namespace

int main(int argc, char** argv) {
    bool mountsOnly = argc > 1 && std::strcmp(argv[1], "--mounts-only") == 0;
    bool socketPairs = argc > 1 && std::strcmp(argv[1], "--socketpair") == 0;
    int command = mountsOnly || socketPairs ? 2 : 1;
    if (argc <= command) {
        std::fprintf(stderr, "usage: no_namespaces [--mounts-only | --socketpair] COMMAND [ARGS...]\n");
        return 2;
    }
    const long namespaces[kMaxRefused] = {SYS_unshare, SYS_setns};
    const long mounts[] = {SYS_mount};
    const long pairs[] = {SYS_socketpair};
    sock_filter program[5 + kMaxRefused + 2];
    std::size_t length = mountsOnly    ? buildProgram(mounts, 1, program)
                         : socketPairs ? buildProgram(pairs, 1, program)
                                       : buildProgram(namespaces, kMaxRefused, program);
    sock_fprog filter = {static_cast<unsigned short>(length), program};

    // Without this, only a privileged process may install a filter; with it,
    // nothing COMMAND runs can gain privileges the filter would not expect.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed("prctl(PR_SET_NO_NEW_PRIVS)");
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return failed("prctl(PR_SET_SECCOMP)");

    execvp(argv[command], argv + command);
    int error = errno;
    std::fprintf(stderr, "no_namespaces: cannot run %s: %s\n", argv[command], std::strerror(error));
    return error == ENOENT ? 127 : 126;
}
