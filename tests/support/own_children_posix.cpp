/*
 * Finds children through /proc, where each thread lists its own, and kills and reaps them in
 * rounds.
 */
#include "support/own_children.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

std::vector<pid_t> ownChildren() {
    std::vector<pid_t> found;
    for (const std::filesystem::directory_entry& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid = 0; list >> pid;) found.push_back(pid);
    }
    return found;
}

void endOwnChildren() {
    // Listed afresh each round, because a killed child's own children may pass to this process.
    for (std::vector<pid_t> left = ownChildren(); !left.empty(); left = ownChildren()) {
        for (pid_t pid : left) {
            kill(pid, SIGKILL);
            // Only an interrupted wait is repeated.
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
}
