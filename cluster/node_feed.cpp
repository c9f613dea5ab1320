#include "cluster/node_feed.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/socket.h>
#include <utility>
#include <unistd.h>

#include "core/node_records.h"

namespace cluster {

namespace {

// The least work a fed slot holds once its jobs' runtimes are measured.
constexpr double kHeldWorkMs = 100;

}  // namespace

int openFeed(NodeRun* run, int* input) {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
    // The batch only reads; this program only writes.
    if (shutdown(ends[0], SHUT_WR) != 0 || shutdown(ends[1], SHUT_RD) != 0) {
        int error = errno;
        close(ends[0]);
        close(ends[1]);
        return error;
    }
    *input = ends[0];
    run->feedFd = ends[1];
    run->fed = true;
    return 0;
}

int heldPerSlot(std::int64_t estimateMs, long long fastestStartMs, double meanRuntimeMs, int runtimes) {
    int base = estimateMs == 0 ? 8 : 1;
    if (fastestStartMs < 0 || runtimes == 0) return base;
    // A refill is an end record's way here and the next line's way there;
    // a slot holds at least kHeldWorkMs of work, which covers the time the
    // login host takes to answer when it is busy with every node's records.
    double refillMs = std::max(2.0 * static_cast<double>(fastestStartMs), kHeldWorkMs);
    // A job of no measurable length still takes a start's worth.
    double runtimeMs = std::max(meanRuntimeMs, 0.1);
    double held = std::ceil(refillMs / runtimeMs);
    return held < base ? base : held > 64 ? 64 : static_cast<int>(held);
}

void notePace(NodeRun* run, const NodeRecord& record, long long now) {
    if (!run->fed) return;
    bool tryEnded = record.kind == RECORD_END || record.kind == RECORD_TRIED;
    if (tryEnded && record.row.end >= record.row.start) {
        run->runtimeSumMs += (record.row.end - record.row.start) * 1000.0;
        ++run->runtimes;
    }
    if (record.kind != RECORD_START) return;
    auto place = run->account.placeOf.find(record.row.job);
    if (place == run->account.placeOf.end()) return;
    std::size_t at = static_cast<std::size_t>(place->second);
    if (at >= run->sentAt.size()) return;
    long long took = now - run->sentAt[at];
    if (run->fastestStartMs < 0 || took < run->fastestStartMs) run->fastestStartMs = took;
}

bool takesAny(const std::vector<NodeJob>& queue, int slots) {
    for (const NodeJob& job : queue) {
        if (job.cpus <= slots) return true;
    }
    return false;
}

void feedRun(NodeRun* run, std::vector<NodeJob>* queue, const std::vector<::BatchJob>& commands) {
    // Only a batch that has begun is fed: a step that Slurm has not created
    // (its node's processors held by another run's step) holds no job that
    // a node already running could take.
    if (!run->fed || run->feedFd < 0 || !run->listSeen) return;
    // What it holds is counted in processors: a job of K holds K.
    int held = 0;
    for (std::size_t i = 0; i < run->account.ended.size(); ++i) {
        held += run->account.ended[i] ? 0 : run->jobs[i].cpus;
    }
    double meanRuntimeMs = run->runtimes > 0 ? run->runtimeSumMs / run->runtimes : 0;
    auto atMost = [&](const NodeJob& next) {
        return run->slots * heldPerSlot(next.milliseconds, run->fastestStartMs, meanRuntimeMs, run->runtimes);
    };
    // A job wider than the node stays in the queue for a node that has its
    // processors; every other job is this node's in the queue's order.
    std::size_t next = 0;
    while (next < queue->size() && (*queue)[next].cpus > run->slots) ++next;
    // A few lines at once, once a quarter of what the node may hold is
    // missing, rather than a line for each end.
    if (next < queue->size() && held > 0 &&
        atMost((*queue)[next]) - held < std::max(1, atMost((*queue)[next]) / 4)) {
        return;
    }
    long long now = tools::nowMs();
    std::vector<NodeJob> left;
    std::size_t at = 0;
    for (; at < queue->size(); ++at) {
        const NodeJob& job = (*queue)[at];
        if (job.cpus > run->slots) {
            left.push_back(job);
            continue;
        }
        // A job waits for its processors here, and none after it passes it
        // on this node: with one job a processor held, a job of K is sent
        // once K of the node's processors are free.
        if (held + job.cpus > atMost(job)) break;
        ::BatchJob sent = commands[static_cast<std::size_t>(job.position - 1)];
        sent.estimate = job.milliseconds;
        sent.cpus = run->namesCpus ? job.cpus : 0;
        run->pendingIn += shareLine(sent);
        run->jobs.push_back(job);
        addToAccount(&run->account, job.position);
        run->sentAt.resize(run->account.started.size(), now);
        held += job.cpus;
    }
    left.insert(left.end(), queue->begin() + static_cast<std::ptrdiff_t>(at), queue->end());
    *queue = std::move(left);
    run->inputDone = !takesAny(*queue, run->slots);
    sendFeed(run);
}

void sendFeed(NodeRun* run) {
    while (run->feedFd >= 0 && !run->pendingIn.empty()) {
        ssize_t sent = send(run->feedFd, run->pendingIn.data(), run->pendingIn.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (sent <= 0) {
            // The batch's input is gone with it: what it never got, it
            // never started, as its account says.
            closeFeed(run);
            return;
        }
        run->pendingIn.erase(0, static_cast<std::size_t>(sent));
    }
    if (run->feedFd < 0 || !run->pendingIn.empty() || !run->inputDone) return;
    // Held open for a halt line while a job sent has not ended.
    bool holding = false;
    for (char ended : run->account.ended) holding = holding || !ended;
    if (!run->holdFeed || run->haltSent || !holding) closeFeed(run);
}

void closeFeed(NodeRun* run) {
    if (run->feedFd >= 0) close(run->feedFd);
    run->feedFd = -1;
}

}  // namespace cluster
