#include "cluster/node_runs.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Writes every whole line of `pending` to `to` with `name` in front, each
// with one fwrite and a flush, and keeps the unfinished rest. At the end of
// the stream the rest becomes a line of its own.
void writeLines(const std::string& name, std::string* pending, bool atEnd, std::FILE* to) {
    std::size_t start = 0;
    for (;;) {
        std::size_t end = pending->find('\n', start);
        if (end == std::string::npos) break;
        std::string line = name + ": " + pending->substr(start, end + 1 - start);
        std::fwrite(line.data(), 1, line.size(), to);
        start = end + 1;
    }
    pending->erase(0, start);
    if (atEnd && !pending->empty()) {
        std::string line = name + ": " + *pending + "\n";
        std::fwrite(line.data(), 1, line.size(), to);
        pending->clear();
    }
    std::fflush(to);
}

// Reads what is there on one of a run's pipes and relays its whole lines.
void readPipe(NodeRun* run, bool isErr) {
    int* fd = isErr ? &run->child.errFd : &run->child.outFd;
    std::string* pending = isErr ? &run->pendingErr : &run->pendingOut;
    char buffer[4096];
    ssize_t got = read(*fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got > 0) {
        pending->append(buffer, static_cast<std::size_t>(got));
        writeLines(run->name, pending, false, isErr ? stderr : stdout);
        return;
    }
    // End of the stream, or a read error, which no later read would cure.
    writeLines(run->name, pending, true, isErr ? stderr : stdout);
    close(*fd);
    *fd = -1;
}

void passOnInterrupt(std::vector<NodeRun>* runs, int signals) {
    signalfd_siginfo info;
    if (read(signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
    // A run's pid stays valid until it is reaped below, so no other process
    // can have taken it.
    for (NodeRun& run : *runs) {
        if (run.child.pid > 0) kill(run.child.pid, SIGINT);
    }
}

}  // namespace

void relayNodeRuns(std::vector<NodeRun>* runs, int signals) {
    std::vector<pollfd> fds;
    std::vector<int> owner;  // the run whose pipe entry k of fds is; -1 for the signals
    for (;;) {
        fds.clear();
        owner.clear();
        fds.push_back(pollfd{signals, POLLIN, 0});
        owner.push_back(-1);
        for (std::size_t r = 0; r < runs->size(); ++r) {
            NodeRun& run = (*runs)[r];
            if (run.child.pid <= 0) continue;
            if (run.child.outFd < 0 && run.child.errFd < 0) {
                // Both streams ended: srun has ended or is about to.
                run.status = reapChild(&run.child);
                continue;
            }
            for (int fd : {run.child.outFd, run.child.errFd}) {
                if (fd < 0) continue;
                fds.push_back(pollfd{fd, POLLIN, 0});
                owner.push_back(static_cast<int>(r));
            }
        }
        if (fds.size() == 1) return;
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            reportFailure("poll", errno);
            return;
        }
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            if (owner[k] < 0) {
                passOnInterrupt(runs, signals);
                continue;
            }
            NodeRun* run = &(*runs)[static_cast<std::size_t>(owner[k])];
            readPipe(run, fds[k].fd == run->child.errFd);
        }
    }
}
