// Ending what the jobs started. Each job is the leader of a session and a
// process group of its own, and the scheduler is the subreaper of everything
// below it: a process whose parent ends is handed to the scheduler, not to
// init.
//
// Nothing here signals a pid that could name a process of someone else's:
// - a job's pid, and so its group, only while the job is not marked reaped:
//   until its reap the pid is held by the job (alive or a zombie), and no
//   other group can bear that number;
// - every other pid only as read from this process's own list of children:
//   a child keeps its pid until this process reaps it, and only the main
//   flow reaps, which a signal handler running here has stopped.
// A descendant whose parent still runs and which is in no job's group is
// reached once its parent has been ended, as the parent's orphan.
#include "platform/linux/descendants.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/child_table.h"
#include "platform/linux/contained_start.h"

namespace {

using posix_platform::ChildRecord;
using posix_platform::children;
using posix_platform::childrenInUse;

bool adopting = false;

// Children this process had before its first job: started by whoever execed
// the scheduler, they are not the jobs' and are left alone. A pid is taken
// off once reaped, since it may then come back as a job's.
constexpr int kMaxInherited = 64;
pid_t inherited[kMaxInherited];
int inheritedCount = 0;

bool isInherited(pid_t pid) {
    for (int i = 0; i < inheritedCount; ++i) {
        if (inherited[i] == pid) return true;
    }
    return false;
}

void forgetInherited(pid_t pid) {
    for (int i = 0; i < inheritedCount; ++i) {
        if (inherited[i] == pid) inherited[i] = inherited[--inheritedCount];
    }
}

bool isJob(pid_t pid) {
    for (int i = 0; i < childrenInUse.load(); ++i) {
        if (children[i].pid.load() == pid) return true;
    }
    return false;
}

// "/proc/self/task/<pid>/children": the children of the scheduler's one
// thread, which is the one its orphans are handed to. Built without the C
// library's formatting, which is not async-signal-safe.
void childrenListPath(char* path) {
    const char head[] = "/proc/self/task/";
    const char tail[] = "/children";
    char digits[16];
    int count = 0;
    for (unsigned value = static_cast<unsigned>(getpid()); value != 0 || count == 0; value /= 10) {
        digits[count++] = static_cast<char>('0' + value % 10);
    }
    char* at = path;
    for (const char* c = head; *c != '\0'; ++c) *at++ = *c;
    while (count > 0) *at++ = digits[--count];
    for (const char* c = tail; *c != '\0'; ++c) *at++ = *c;
    *at = '\0';
}

// Reads up to `capacity` pids of this process's children into `found`, the
// inherited ones left out. Returns how many, or -1 where the kernel keeps no
// such list (no /proc, or a kernel built without it). A list longer than
// `capacity` is cut; the callers read it again once they have dealt with
// what they got.
int readChildren(pid_t* found, int capacity) {
    char path[64];
    childrenListPath(path);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int count = 0;
    long pid = 0;
    bool inNumber = false;
    char buffer[512];
    ssize_t got;
    while (count < capacity && ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))) {
        for (ssize_t i = 0; i < got && count < capacity; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9') {
                pid = pid * 10 + (buffer[i] - '0');
                inNumber = true;
                continue;
            }
            if (inNumber && !isInherited(static_cast<pid_t>(pid))) found[count++] = static_cast<pid_t>(pid);
            pid = 0;
            inNumber = false;
        }
    }
    if (inNumber && count < capacity && !isInherited(static_cast<pid_t>(pid))) {
        found[count++] = static_cast<pid_t>(pid);
    }
    close(fd);
    return count;
}

// Every running job and its process group. A held job that has not yet made
// its session is still in the scheduler's group, which kill(-pid) then does
// not find.
void signalJobs(int signal) {
    for (int i = 0; i < childrenInUse.load(); ++i) {
        ChildRecord& record = children[i];
        pid_t pid = record.pid.load();
        if (pid == 0 || record.reaped.load()) continue;
        kill(-pid, signal);
        posix_platform::signalChild(record, signal);
    }
}

void reapBlocking(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

constexpr int kBatch = 256;

}  // namespace

namespace posix_platform {

int adoptDescendants() {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return errno;
    adopting = true;
    int count = readChildren(inherited, kMaxInherited);
    inheritedCount = count < 0 ? 0 : count;
    return 0;
}

void reapEndedDescendants() {
    if (!adopting) return;
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR) continue;
            return;
        }
        pid_t pid = info.si_pid;
        // The kernel shows the oldest ended child first, and cannot be asked
        // past it: a job's waits for its process handle's close.
        if (pid == 0 || isJob(pid)) return;
        forgetInherited(pid);
        while (waitpid(pid, nullptr, WNOHANG) < 0 && errno == EINTR) {
        }
    }
}

void signalEveryDescendant(int signal) {
    signalJobs(signal);
    // In a contained run the orphans are the keeper's, which passes the
    // signal on to them, and is not itself signalled: stopped, it could not.
    signalContainedRun(signal);
    pid_t found[kBatch];
    int count = readChildren(found, kBatch);
    for (int i = 0; i < count; ++i) {
        if (!isJob(found[i]) && found[i] != containedStart.keeper) kill(found[i], signal);
    }
}

void endEveryDescendant() {
    signalJobs(SIGKILL);
    for (int i = 0; i < childrenInUse.load(); ++i) {
        ChildRecord& record = children[i];
        pid_t pid = record.pid.load();
        if (pid == 0 || record.reaped.load()) continue;
        // A job that made every one of its user ids another's (a set-user-ID
        // program can) may not be signalled: waiting for it would hold the
        // scheduler for as long as it runs.
        if (signalChild(record, SIGKILL) != 0 && errno == EPERM) continue;
        // Marked before the reap frees the pid, as every reap here does.
        record.reaped = true;
        reapBlocking(pid);
    }
    // Each killed process hands its own children to this one: a pass per
    // generation, until none is left that may be killed. A killed process
    // can start no more.
    pid_t found[kBatch];
    for (int count; (count = readChildren(found, kBatch)) > 0;) {
        int killed = 0;
        for (int i = 0; i < count; ++i) {
            if (kill(found[i], SIGKILL) == 0) found[killed++] = found[i];
        }
        if (killed == 0) break;
        for (int i = 0; i < killed; ++i) reapBlocking(found[i]);
    }
}

}  // namespace posix_platform
