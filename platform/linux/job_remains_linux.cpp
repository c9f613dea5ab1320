// The remains of a job, read from /proc: each process's parent, group, state
// and start, and its processor set. Called only by the main flow, which is
// the only reaper of this process's children, so a child's pid read here
// names that child until this flow reaps it.
#include "platform/linux/job_remains.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "platform/linux/contained_start.h"

namespace {

using posix_platform::ChildRecord;

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    pid_t group;
    char state;
    unsigned long long startTicks;
};

// Reads /proc/PID/stat. False when the process is gone, or the file is not
// as the kernel writes it.
bool readEntry(pid_t pid, ProcessEntry* entry) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[1024];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    // The command's name is in parentheses and may hold any byte, ')' too:
    // the fields begin after the last one.
    char* at = std::strrchr(text, ')');
    if (at == nullptr) return false;
    int parent = 0;
    int group = 0;
    char state = 0;
    unsigned long long start = 0;
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice num_threads
    // itrealvalue starttime
    int read = std::sscanf(at + 1, " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                           &state, &parent, &group, &start);
    if (read != 4) return false;
    *entry = ProcessEntry{pid, static_cast<pid_t>(parent), static_cast<pid_t>(group), state, start};
    return true;
}

std::vector<ProcessEntry> readProcesses() {
    std::vector<ProcessEntry> entries;
    DIR* folder = opendir("/proc");
    if (folder == nullptr) return entries;
    while (dirent* item = readdir(folder)) {
        char* end = nullptr;
        long pid = std::strtol(item->d_name, &end, 10);
        if (end == item->d_name || *end != '\0' || pid <= 0) continue;
        ProcessEntry entry;
        if (readEntry(static_cast<pid_t>(pid), &entry)) entries.push_back(entry);
    }
    closedir(folder);
    std::sort(entries.begin(), entries.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return entries;
}

const ProcessEntry* find(const std::vector<ProcessEntry>& entries, pid_t pid) {
    auto at = std::lower_bound(entries.begin(), entries.end(), pid,
                               [](const ProcessEntry& entry, pid_t value) { return entry.pid < value; });
    return at != entries.end() && at->pid == pid ? &*at : nullptr;
}

// Whether `entry` descends from this process. A chain longer than the table
// is a loop of pids read at different times, and no descent.
bool descendsFromThis(const std::vector<ProcessEntry>& entries, const ProcessEntry& entry) {
    pid_t self = getpid();
    const ProcessEntry* at = &entry;
    for (std::size_t steps = 0; steps <= entries.size(); ++steps) {
        if (at->parent == self) return true;
        at = find(entries, at->parent);
        if (at == nullptr) return false;
    }
    return false;
}

bool isJob(pid_t pid) {
    for (int i = 0; i < posix_platform::childrenInUse.load(); ++i) {
        if (posix_platform::children[i].pid.load() == pid) return true;
    }
    return false;
}

// The processors `pid` may run on, as a set of `bytes`, or empty where it
// cannot be read. The kernel refuses a set smaller than its own (EINVAL):
// `bytes` then doubles, and stays for every later reading.
std::vector<unsigned char> processorSet(pid_t pid, std::size_t* bytes) {
    for (; *bytes <= (std::size_t{1} << 19); *bytes *= 2) {
        std::vector<unsigned char> set(*bytes);
        if (sched_getaffinity(pid, set.size(), reinterpret_cast<cpu_set_t*>(set.data())) == 0) return set;
        if (errno != EINVAL) return {};
    }
    return {};
}

// Kills `entry`, a descendant that is not a child, through a pidfd, once the
// pid it was opened by is seen to name the same start. Returns whether the
// process could be named so.
bool killByPidfd(const ProcessEntry& entry) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, entry.pid, 0u));
    if (pidfd < 0) return errno == ESRCH;
    ProcessEntry now;
    if (readEntry(entry.pid, &now) && now.startTicks == entry.startTicks) {
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u);
    }
    close(pidfd);
    return true;
}

// Whether this process may signal `pid` at all: one that made its user ids
// another's (a set-user-ID program can) cannot be ended from here, and
// waiting for it would hold the job's processors for as long as it runs.
// Signal 0 only asks, so a pid reused meanwhile comes to no harm.
bool mayBeSignalled(pid_t pid) { return kill(pid, 0) == 0 || errno != EPERM; }

// Whether the process could be named safely, and, with `end`, was killed.
bool endable(const ProcessEntry& entry, bool end) {
    if (entry.parent == getpid()) {
        if (end) kill(entry.pid, SIGKILL);
        return true;
    }
    if (end) return killByPidfd(entry);
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, entry.pid, 0u));
    if (pidfd < 0) return errno == ESRCH;
    close(pidfd);
    return true;
}

}  // namespace

namespace posix_platform {

void noteJobStart(ChildRecord& record) {
    if (record.endingTree) return;
    ProcessEntry entry;
    if (readEntry(record.pid.load(), &entry)) record.startTicks = entry.startTicks;
}

bool jobRemainsRun(const ChildRecord& record, bool end) {
    pid_t job = record.pid.load();
    if (end) kill(-job, SIGKILL);
    std::vector<ProcessEntry> entries = readProcesses();
    // The job's own set, read from its zombie if it has ended: no other
    // running job shares a processor of it.
    std::size_t bytes = sizeof(cpu_set_t);
    std::vector<unsigned char> jobSet = processorSet(job, &bytes);
    bool remain = false;
    for (const ProcessEntry& entry : entries) {
        if (entry.pid == job || entry.state == 'Z' || entry.state == 'X') continue;
        if (entry.group == job) {
            if (mayBeSignalled(entry.pid)) remain = true;
            continue;
        }
        if (jobSet.empty() || entry.startTicks < record.startTicks || isJob(entry.pid) ||
            entry.pid == containedStart.keeper || !descendsFromThis(entries, entry) ||
            processorSet(entry.pid, &bytes) != jobSet) {
            continue;
        }
        if (mayBeSignalled(entry.pid) && endable(entry, end)) remain = true;
    }
    return remain;
}

}  // namespace posix_platform
