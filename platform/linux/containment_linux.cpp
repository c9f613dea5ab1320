// Containment on Linux: a PID namespace for the run's children, its keeper,
// and the keeper's mount namespace with the namespace's own /proc.
//
// After unshare(CLONE_NEWPID) this process stays where it is; only its
// children are created in the new namespace, and its first one there is the
// namespace's init: the keeper. When the keeper ends, the kernel kills every
// process of the namespace, whatever its session, group or state. The keeper
// is bound to this process by the parent-death signal and by a socket whose
// far end only this process holds, so it ends however this process ends.
// Every later child lands in the namespace too, as this process's own child.
//
// A PID namespace may only be made by a process that holds CAP_SYS_ADMIN: as
// root directly, otherwise inside a user namespace that maps the user to
// itself. Neither can be undone, so the whole sequence is first tried by a
// throwaway child; only what it found allowed is done for real.
//
// The children made here (the trial, the keeper) are forked from a process
// that has one thread, with every signal blocked until each has set its own
// state, so none runs a handler of this process's.
#include "platform/containment.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/contained_start.h"
#include "platform/linux/descendants.h"
#include "platform/platform.h"

namespace {

using posix_platform::containedStart;

// The steps of a contained start, in order; a failure names its step.
enum Step : int {
    STEP_DONE,
    STEP_USER_NAMESPACE,
    STEP_SETGROUPS,
    STEP_UID_MAP,
    STEP_GID_MAP,
    STEP_PID_NAMESPACE,
    STEP_CHANNEL,
    STEP_JOIN_CHANNEL,
    STEP_FORK,
    STEP_KEEPER_REPORT,
    STEP_MOUNT_NAMESPACE,
    STEP_MOUNT_FOLLOWING,
    STEP_MOUNT_PROC,
    STEP_OPEN_NAMESPACE,
    STEP_WORKING_FOLDER,
    STEP_JOIN,
    STEP_JOIN_FOLDER,
    STEP_TRIAL_REPORT,
};

const char* const kStepCalls[] = {
    "",
    "unshare(CLONE_NEWUSER)",
    "write of /proc/self/setgroups",
    "write of /proc/self/uid_map",
    "write of /proc/self/gid_map",
    "unshare(CLONE_NEWPID)",
    "socketpair",
    "pipe2",
    "fork",
    "the keeper's report",
    "the keeper's unshare(CLONE_NEWNS)",
    "the keeper's mount of / as a follower",
    "the keeper's mount of /proc",
    "open of the keeper's mount namespace",
    "getcwd",
    "a child's setns into the keeper's mount namespace",
    "a child's chdir back to the working folder",
    "the trial's report",
};

struct Outcome {
    int step = STEP_DONE;
    int error = 0;
};

// Root makes the namespaces directly; anyone else, or a root that lacks
// CAP_SYS_ADMIN (in a container), in a user namespace of its own.
enum Route : int { ROUTE_DIRECT, ROUTE_USER_NAMESPACE };

struct TrialReport {
    Outcome outcome;
    Route route = ROUTE_DIRECT;
};

Outcome failedAt(int step) { return Outcome{step, errno != 0 ? errno : EIO}; }

// Reads exactly `size` bytes, through interruptions. Returns the count
// read, short only at end of file or on an error.
ssize_t receiveWhole(int fd, void* data, std::size_t size) {
    ssize_t got;
    do {
        got = recv(fd, data, size, MSG_WAITALL);
    } while (got < 0 && errno == EINTR);
    return got;
}

void sendWhole(int fd, const void* data, std::size_t size) {
    ssize_t sent;
    do {
        sent = send(fd, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
}

void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Returns 0 or the errno of the failure. A missing setgroups file is a kernel
// before 3.19, which lets an unprivileged gid_map be written without it.
int writeProcFile(const char* path, const char* text, bool mayBeMissing) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return mayBeMissing && errno == ENOENT ? 0 : errno;
    std::size_t length = std::strlen(text);
    ssize_t written = write(fd, text, length);
    int error = written == static_cast<ssize_t>(length) ? 0 : (written < 0 ? errno : EIO);
    close(fd);
    return error;
}

// A user namespace in which this process keeps its own uid and gid: a job
// sees its own ids, and what it writes is the user's. Supplementary groups
// cannot be mapped without privilege: they still count for access, and show
// as the overflow group.
Outcome enterUserNamespace(uid_t uid, gid_t gid) {
    if (unshare(CLONE_NEWUSER) != 0) return failedAt(STEP_USER_NAMESPACE);
    char line[64];
    if (int error = writeProcFile("/proc/self/setgroups", "deny", true)) return Outcome{STEP_SETGROUPS, error};
    std::snprintf(line, sizeof line, "%u %u 1\n", static_cast<unsigned>(uid), static_cast<unsigned>(uid));
    if (int error = writeProcFile("/proc/self/uid_map", line, false)) return Outcome{STEP_UID_MAP, error};
    std::snprintf(line, sizeof line, "%u %u 1\n", static_cast<unsigned>(gid), static_cast<unsigned>(gid));
    if (int error = writeProcFile("/proc/self/gid_map", line, false)) return Outcome{STEP_GID_MAP, error};
    return Outcome{};
}

Outcome enterNamespaces(Route route, uid_t uid, gid_t gid) {
    if (route == ROUTE_USER_NAMESPACE) {
        Outcome user = enterUserNamespace(uid, gid);
        if (user.error != 0) return user;
    }
    if (unshare(CLONE_NEWPID) != 0) return failedAt(STEP_PID_NAMESPACE);
    return Outcome{};
}

// Every descriptor but `keep`: the keeper lives as long as the run and must
// hold none of this process's (a pipe's writer, a child's hold socket),
// whose end someone else waits for.
void closeAllBut(int keep) {
    if (keep > 0 && syscall(SYS_close_range, 0u, static_cast<unsigned>(keep - 1), 0u) != 0) {
        for (int fd = 0; fd < keep; ++fd) close(fd);
    }
    if (syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) != 0) {
        long limit = sysconf(_SC_OPEN_MAX);
        if (limit < 0 || limit > 65536) limit = 65536;
        for (long fd = keep + 1; fd < limit; ++fd) close(static_cast<int>(fd));
    }
}

// This process's handlers do not run in its forked children.
void defaultEverySignal() {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &byDefault, nullptr);
    }
}

// The keeper's own mount namespace, with a /proc of the run's PID namespace
// over /proc. It follows the mounts of this process's namespace, so that a
// file system mounted during the run is seen in it, while its own /proc goes
// no further.
Outcome mountOwnProc() {
    if (unshare(CLONE_NEWNS) != 0) return failedAt(STEP_MOUNT_NAMESPACE);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) return failedAt(STEP_MOUNT_FOLLOWING);
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return failedAt(STEP_MOUNT_PROC);
    }
    return Outcome{};
}

// The keeper's life after its report: it reaps every orphan of the namespace
// as it ends, passes each signal this process sends on the channel to every
// other process of the namespace (a stop or a continue of the batch), and
// ends when the far end of `channel` closes, which is when this process
// closes it or ends. As the namespace's init it cannot be signalled from
// inside it but by handlers it does not have, and from outside only by
// SIGKILL and SIGSTOP.
[[noreturn]] void keep(int channel) {
    sigset_t childEnds;
    sigemptyset(&childEnds);
    sigaddset(&childEnds, SIGCHLD);
    sigprocmask(SIG_SETMASK, &childEnds, nullptr);
    int ends = signalfd(-1, &childEnds, SFD_CLOEXEC);
    for (;;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        pollfd watched[2] = {{channel, POLLIN, 0}, {ends, POLLIN, 0}};
        // Without a signalfd, a reap a second keeps the zombies few.
        int ready = poll(watched, ends >= 0 ? 2 : 1, ends >= 0 ? -1 : 1000);
        if (ready < 0 && errno != EINTR) _exit(1);
        if (watched[0].revents != 0) {
            int signal = 0;
            ssize_t got;
            do {
                got = read(channel, &signal, sizeof signal);
            } while (got < 0 && errno == EINTR);
            if (got != static_cast<ssize_t>(sizeof signal)) _exit(0);
            kill(-1, signal);
            sendWhole(channel, &signal, sizeof signal);
        }
        if ((watched[1].revents & POLLIN) != 0) {
            signalfd_siginfo info;
            ssize_t got = read(ends, &info, sizeof info);
            (void)got;
        }
    }
}

// The keeper, the namespace's first process. It never returns.
[[noreturn]] void runKeeper(int channel) {
    // Bound to its parent first. A parent that died before the call has
    // closed its end of the channel, which the poll finds.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pollfd parent = {channel, POLLIN, 0};
    if (poll(&parent, 1, 0) != 0) _exit(1);
    closeAllBut(channel);
    defaultEverySignal();
    prctl(PR_SET_NAME, "keeper");
    Outcome outcome = mountOwnProc();
    sendWhole(channel, &outcome, sizeof outcome);
    if (outcome.error != 0) _exit(1);
    keep(channel);
}

// Forks with a socket between parent and child and every signal blocked
// across the fork, so that no handler of this process's runs in the child
// before it sets its own; the child's mask stays so. Returns as fork does:
// 0 in the child, the child's pid here, or -1 with errno set and `*failed`
// the step that failed, the socket's or the fork's; `*end` is the caller's
// end of the socket, in either process.
pid_t forkWithSocket(int* end, int* failed) {
    int pair[2];
    *failed = STEP_CHANNEL;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    *failed = STEP_FORK;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &previous);
    pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        *end = pair[1];
        return 0;
    }
    int error = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        errno = error;
        return -1;
    }
    *end = pair[0];
    return pid;
}

// Starts the keeper in the namespace entered before. Returns its outcome:
// on success the keeper runs, with `*keeper` and `*channel` set.
Outcome startKeeper(pid_t* keeper, int* channel) {
    int mine = -1;
    int failed = STEP_DONE;
    pid_t pid = forkWithSocket(&mine, &failed);
    if (pid == 0) runKeeper(mine);
    if (pid < 0) return failedAt(failed);
    Outcome outcome;
    if (receiveWhole(mine, &outcome, sizeof outcome) != static_cast<ssize_t>(sizeof outcome)) {
        outcome = Outcome{STEP_KEEPER_REPORT, ECHILD};
    }
    if (outcome.error != 0) {
        close(mine);
        kill(pid, SIGKILL);
        reap(pid);
        return outcome;
    }
    *keeper = pid;
    *channel = mine;
    return outcome;
}

// What every child of a contained run does before its exec, as the held
// start does it. Returns 0, or the errno of the failure.
int joinAsAChildWould(int mountNamespace, const char* folder, int* step) {
    *step = STEP_JOIN;
    if (setns(mountNamespace, CLONE_NEWNS) != 0) return errno;
    *step = STEP_JOIN_FOLDER;
    return chdir(folder) == 0 ? 0 : errno;
}

// The keeper's mount namespace, held open close-on-exec, and the working
// folder its children go back to.
Outcome holdMountNamespace(pid_t keeper, int* mountNamespace, char* folder, std::size_t size) {
    if (getcwd(folder, size) == nullptr) return failedAt(STEP_WORKING_FOLDER);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/ns/mnt", static_cast<long>(keeper));
    *mountNamespace = open(path, O_RDONLY | O_CLOEXEC);
    if (*mountNamespace < 0) return failedAt(STEP_OPEN_NAMESPACE);
    return Outcome{};
}

// A child forked here, now that the namespaces are entered, joins the
// keeper's mount namespace as a job would. Returns how that went.
Outcome joinAsAChild(int mountNamespace, const char* folder) {
    int result[2];
    if (pipe2(result, O_CLOEXEC) != 0) return failedAt(STEP_JOIN_CHANNEL);
    pid_t joiner = fork();
    if (joiner == 0) {
        int step = STEP_DONE;
        int error = joinAsAChildWould(mountNamespace, folder, &step);
        Outcome joined{error != 0 ? step : STEP_DONE, error};
        ssize_t written = write(result[1], &joined, sizeof joined);
        _exit(written == static_cast<ssize_t>(sizeof joined) ? 0 : 1);
    }
    Outcome joined = failedAt(STEP_FORK);
    close(result[1]);
    if (joiner > 0) {
        ssize_t got;
        do {
            got = read(result[0], &joined, sizeof joined);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof joined)) joined = Outcome{STEP_TRIAL_REPORT, ECHILD};
        reap(joiner);
    }
    close(result[0]);
    return joined;
}

// The whole sequence in a throwaway child that reports how it went: every
// step this process would take, then a child that joins as a job would.
// It ends what it made before it ends, and never returns.
[[noreturn]] void runTrial(int report) {
    TrialReport trial;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    trial.route = uid == 0 ? ROUTE_DIRECT : ROUTE_USER_NAMESPACE;
    trial.outcome = enterNamespaces(trial.route, uid, gid);
    if (trial.route == ROUTE_DIRECT && trial.outcome.step == STEP_PID_NAMESPACE && trial.outcome.error == EPERM) {
        trial.route = ROUTE_USER_NAMESPACE;
        trial.outcome = enterNamespaces(trial.route, uid, gid);
    }
    pid_t keeper = 0;
    int channel = -1;
    if (trial.outcome.error == 0) trial.outcome = startKeeper(&keeper, &channel);
    int mountNamespace = -1;
    char folder[PATH_MAX];
    if (trial.outcome.error == 0) {
        trial.outcome = holdMountNamespace(keeper, &mountNamespace, folder, sizeof folder);
    }
    if (trial.outcome.error == 0) trial.outcome = joinAsAChild(mountNamespace, folder);
    if (keeper > 0) {
        kill(keeper, SIGKILL);
        reap(keeper);
    }
    sendWhole(report, &trial, sizeof trial);
    _exit(0);
}

// Runs the trial. Returns its report.
TrialReport tryContainment() {
    TrialReport trial;
    int report = -1;
    int failed = STEP_DONE;
    pid_t pid = forkWithSocket(&report, &failed);
    if (pid == 0) runTrial(report);
    if (pid < 0) {
        trial.outcome = failedAt(failed);
        return trial;
    }
    if (receiveWhole(report, &trial, sizeof trial) != static_cast<ssize_t>(sizeof trial)) {
        trial.outcome = Outcome{STEP_TRIAL_REPORT, ECHILD};
    }
    close(report);
    reap(pid);
    return trial;
}

// Says in `out` what failed: `lead`, the step's call and the error's code,
// which the program turns into its one line with the system's text.
void describe(Containment* out, const char* lead, const Outcome& outcome) {
    out->error = outcome.error;
    out->failedCall = kStepCalls[outcome.step];
    std::snprintf(out->reason, sizeof out->reason, "%s", lead);
}

}  // namespace

int startContainment(ContainmentMode mode, Containment* out) {
    *out = Containment{};
    if (mode == CONTAIN_OFF) return 0;
    if (mode != CONTAIN_PREFERRED && mode != CONTAIN_REQUIRED) return EINVAL;
    if (containedStart.mountNamespace >= 0) return EBUSY;

    TrialReport trial = tryContainment();
    if (trial.outcome.error != 0) {
        describe(out, "cannot contain the run", trial.outcome);
        out->refused = true;
        return mode == CONTAIN_REQUIRED ? trial.outcome.error : 0;
    }

    // From here on this process is in its namespaces for good.
    Outcome outcome = enterNamespaces(trial.route, geteuid(), getegid());
    pid_t keeper = 0;
    int channel = -1;
    if (outcome.error == 0) outcome = startKeeper(&keeper, &channel);
    int mountNamespace = -1;
    if (outcome.error == 0) {
        outcome = holdMountNamespace(keeper, &mountNamespace, containedStart.workingFolder,
                                     sizeof containedStart.workingFolder);
    }
    if (outcome.error != 0) {
        if (channel >= 0) close(channel);
        if (keeper > 0) {
            kill(keeper, SIGKILL);
            reap(keeper);
        }
        describe(out, "the run's containment failed after its trial", outcome);
        return outcome.error;
    }
    containedStart.mountNamespace = mountNamespace;
    containedStart.keeper = keeper;
    containedStart.keeperChannel = channel;
    out->kind = CONTAINED_BY_NAMESPACE;
    out->keeper = static_cast<int>(keeper);
    out->channel = channel;
    return 0;
}

int endContainment(Containment* containment) {
    if (containment->kind != CONTAINED_BY_NAMESPACE || containment->keeper == 0) return 0;
    pid_t keeper = static_cast<pid_t>(containment->keeper);
    // Only while the keeper is still this process's child, alive or a zombie,
    // does its pid name it: once reaped (it may have been killed, and reaped
    // as an adopted process), the pid may be another's.
    siginfo_t info = {};
    int error = 0;
    if (waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        error = kill(keeper, SIGKILL) == 0 ? 0 : errno;
    }
    // The kernel kills every process of the namespace at once. The keeper's
    // end then waits until this process has reaped its own children there,
    // the jobs, so they are ended and reaped first; the keeper is one of the
    // children reaped after them.
    posix_platform::endEveryDescendant();
    while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
    }
    containedStart.keeperChannel = -1;
    containedStart.keeper = 0;
    close(containment->channel);
    containment->channel = -1;
    containment->keeper = 0;
    return error;
}
