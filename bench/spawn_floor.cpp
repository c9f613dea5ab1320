// A reference launcher for the bench: the least work that runs COUNT jobs of
// one program, at most one per processor, each pinned to its processor. It
// shows what fork, exec and wait cost on the machine by themselves, so that
// the scheduler's own share of a measurement can be told apart.
//
//   bench_spawn_floor MODE COUNT PROGRAM ARG...
//
// MODE is one of
//   fork   fork; the child pins itself to its processor and execs. The way
//          the scheduler starts a child, without the hold before exec.
//   vfork  the same with vfork: no copy of the launcher's address space to
//          make and to tear down again at exec, and the launcher goes on
//          only once the child has exec'd. The scheduler does not wait so:
//          it learns of a failed exec at the child's end.
//   clone  clone with CLONE_VM: the child shares the launcher's memory on a
//          stack of its own, pins itself and execs while the launcher goes
//          on, which needs no copy of the address space and no wait for the
//          exec. The kernel work of the scheduler's held clone (clone3 with
//          CLONE_VM), without the hold.
// The processors are those of the caller's affinity mask among 0 to 15.
// Exit status 0 when every job started and ended with status 0.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kMaxSlots = 16;

constexpr std::size_t kCloneStack = 16 * 1024;

struct Slot {
    int cpu;
    pid_t pid;  // 0 while free
    cpu_set_t set;
    // The stack of a cloned child: in use until that child is reaped.
    alignas(16) unsigned char stack[kCloneStack];
};

struct CloneStart {
    const cpu_set_t* set;
    char** argv;
};

CloneStart cloneStarts[kMaxSlots];

pid_t startForked(int cpu, char** argv) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<unsigned>(cpu), &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    execv(argv[0], argv);
    _exit(127);
}

// The child shares the launcher's memory until it execs, so it only makes
// system calls, on a set prepared before the vfork.
pid_t startVforked(const cpu_set_t* set, char** argv) {
    pid_t pid = vfork();
    if (pid != 0) return pid;
    if (sched_setaffinity(0, sizeof *set, set) != 0) _exit(126);
    execv(argv[0], argv);
    _exit(127);
}

// Runs on the launcher's memory: system calls only, through syscall(),
// which touches errno (the launcher's) only when a call fails, and then the
// child ends at once.
int runCloned(void* argument) {
    const CloneStart* start = static_cast<const CloneStart*>(argument);
    if (syscall(SYS_sched_setaffinity, 0, sizeof *start->set, start->set) != 0) syscall(SYS_exit_group, 126);
    syscall(SYS_execve, start->argv[0], start->argv, environ);
    syscall(SYS_exit_group, 127);
    return 127;
}

pid_t startCloned(Slot* slot, int index, char** argv) {
    cloneStarts[index] = CloneStart{&slot->set, argv};
    return clone(runCloned, slot->stack + sizeof slot->stack, CLONE_VM | SIGCHLD, &cloneStarts[index]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s fork|vfork|clone COUNT PROGRAM ARG...\n", argc > 0 ? argv[0] : "bench_spawn_floor");
        return 2;
    }
    const bool forked = std::strcmp(argv[1], "fork") == 0;
    const bool cloned = std::strcmp(argv[1], "clone") == 0;
    if (!forked && !cloned && std::strcmp(argv[1], "vfork") != 0) {
        std::fprintf(stderr, "unknown mode %s\n", argv[1]);
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    char** jobArgv = argv + 3;

    cpu_set_t own;
    CPU_ZERO(&own);
    if (sched_getaffinity(0, sizeof own, &own) != 0) {
        std::perror("sched_getaffinity");
        return 1;
    }
    static Slot slots[kMaxSlots];
    int slotCount = 0;
    for (int cpu = 0; cpu < kMaxSlots; ++cpu) {
        if (!CPU_ISSET(static_cast<unsigned>(cpu), &own)) continue;
        slots[slotCount].cpu = cpu;
        slots[slotCount].pid = 0;
        CPU_ZERO(&slots[slotCount].set);
        CPU_SET(static_cast<unsigned>(cpu), &slots[slotCount].set);
        ++slotCount;
    }
    if (slotCount == 0) {
        std::fprintf(stderr, "no processor among 0 to 15 is usable\n");
        return 1;
    }

    long started = 0;
    int running = 0;
    bool clean = true;
    for (;;) {
        for (int k = 0; k < slotCount && started < count; ++k) {
            if (slots[k].pid != 0) continue;
            pid_t pid;
            if (forked) {
                pid = startForked(slots[k].cpu, jobArgv);
            } else if (cloned) {
                pid = startCloned(&slots[k], k, jobArgv);
            } else {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(static_cast<unsigned>(slots[k].cpu), &set);
                pid = startVforked(&set, jobArgv);
            }
            ++started;
            if (pid <= 0) {
                clean = false;
                continue;
            }
            slots[k].pid = pid;
            ++running;
        }
        if (running == 0) break;
        int status = 0;
        pid_t ended = waitpid(-1, &status, 0);
        if (ended < 0) {
            if (errno == EINTR) continue;
            std::perror("waitpid");
            return 1;
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) clean = false;
        for (int k = 0; k < slotCount; ++k) {
            if (slots[k].pid == ended) {
                slots[k].pid = 0;
                --running;
            }
        }
    }
    return clean ? 0 : 1;
}
