#include "cluster/node_feed.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "core/node_records.h"

namespace cluster {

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

namespace {

// How many jobs `run` may hold, sent and not known to have ended, for
// `next` to be sent: one for each slot, and eight for a job estimated at 0
// seconds, which ends long before a round trip to the login host (about
// 60 ms over srun here) could refill its processor. 500 `true` commands on
// 3 nodes of 5 took 2.16 s holding one a slot, 0.74 s with two, 0.16 s with
// eight, and 0.15 s with static shares (tests/cluster/throughput.sh).
int heldAtMost(const NodeRun& run, const NodeJob& next) { return next.milliseconds == 0 ? 8 * run.slots : run.slots; }

}  // namespace

void feedRun(NodeRun* run, std::vector<NodeJob>* queue, const std::vector<::BatchJob>& commands) {
    if (!run->fed || run->feedFd < 0) return;
    int held = 0;
    for (char ended : run->account.ended) held += ended ? 0 : 1;
    std::size_t taken = 0;
    while (taken < queue->size() && held < heldAtMost(*run, (*queue)[taken])) {
        const NodeJob& job = (*queue)[taken++];
        ::BatchJob sent = commands[static_cast<std::size_t>(job.position - 1)];
        sent.estimate = job.milliseconds;
        run->pendingIn += shareLine(sent);
        run->jobs.push_back(job);
        addToAccount(&run->account, job.position);
        ++held;
    }
    queue->erase(queue->begin(), queue->begin() + static_cast<std::ptrdiff_t>(taken));
    run->inputDone = queue->empty();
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
    if (run->feedFd >= 0 && run->pendingIn.empty() && run->inputDone) closeFeed(run);
}

void closeFeed(NodeRun* run) {
    if (run->feedFd >= 0) close(run->feedFd);
    run->feedFd = -1;
}

}  // namespace cluster
