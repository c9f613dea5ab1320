#include "cluster/node_runs.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

#include "cluster/cluster_report.h"
#include "cluster/held_output.h"
#include "cluster/node_feed.h"
#include "cluster/relayed_lines.h"
#include "core/launch_line.h"
#include "core/output_lines.h"

namespace cluster {

namespace {

// How often Slurm is asked about the allocation and the steps.
constexpr long long kCheckEveryMs = 2000;
// How long an srun gets to end after each signal before the next one.
constexpr long long kGraceMs = 2000;
// The last stage: srun's own SIGKILL, then its group's (its helper, which
// otherwise cancels the step and could hold the pipes meanwhile).
constexpr int kLastStage = 4;

// How long a fed run's step may stay uncreated, holding no job while the
// queue is empty, before the run is ended as unneeded: a step whose node is
// free is created well within it.
constexpr long long kUnneededAfterMs = 2000;

// The longest line relayed whole; a longer one comes in pieces this long.
constexpr std::size_t kMaxRelayedLine = 64u << 10;

// How srun starts an error of its own, and how it reports a task that ended
// with a status other than 0.
const char kSrunError[] = "srun: error: ";
const char kTaskExitText[] = "task 0: Exited with exit code ";

// The step has reached its node: a line of its scheduler's has come.
void noteStepReached(NodeRun* run) {
    if (run->outputSeen) return;
    if (!run->startNote.empty()) writeRelayedError(run->startNote);
    run->outputSeen = true;
    run->reachedAt = tools::nowMs();
}

// Relays the whole lines of the jobs' standard error that `run`'s text
// records have brought, with the node's name in front, as relayLines does;
// at the stream's end the unfinished rest is a line of its own.
void relayJobErrors(NodeRun* run, bool atEnd) {
    std::string& pending = run->pendingJobErr;
    std::size_t start = 0;
    while (start < pending.size()) {
        std::size_t end = pending.find('\n', start);
        if ((end == std::string::npos ? pending.size() : end) - start > kMaxRelayedLine) end = start + kMaxRelayedLine;
        if (end == std::string::npos && !atEnd) break;
        std::size_t stop = end == std::string::npos ? pending.size() : end;
        writeRelayedError(run->name + kNodeSeparator + pending.substr(start, stop - start) + "\n");
        start = stop < pending.size() && pending[stop] == '\n' ? stop + 1 : stop;
    }
    pending.erase(0, start);
}

// Takes a line of a node's batch's standard error that is a record, and
// returns true; false for any other line. An empty line is held until the
// next: the one right before a record is the record's own line end.
bool takeRecordLine(NodeRun* run, const std::string& text, bool whole, Relay* relay) {
    if (relay->recordToken.empty()) return false;
    NodeRecord record;
    if (readRecord(text, relay->recordToken, &record)) {
        run->heldEmptyLine = false;
        noteStepReached(run);
        run->lastHeardAt = tools::nowMs();
        if (record.kind == RECORD_TEXT) {
            run->pendingJobErr += record.text;
            relayJobErrors(run, false);
            return true;
        }
        if (record.kind == RECORD_OUTPUT || record.kind == RECORD_ERRORS) {
            takeJobOutput(run, record, relay);
            return true;
        }
        // A try's group went before its end.
        if (record.kind == RECORD_END || record.kind == RECORD_TRIED) passGroup(run, relay);
        if (record.kind == RECORD_BEGIN) {
            run->listSeen = true;
            // The batch runs as many jobs at once as it has processors: a
            // fed node holds as many.
            if (run->fed) run->slots = record.slots;
        }
        double secondsIn = static_cast<double>(run->lastHeardAt - relay->beganAt) / 1000.0;
        notePace(run, record, run->lastHeardAt);
        takeRecord(record, run->name, secondsIn, relay->beganEpoch, *relay->commands, &run->account, &relay->joblog);
        if (record.kind == RECORD_END && run->account.placeOf.count(record.row.job) != 0) {
            countJobEnd(&relay->halt, record.row);
        }
        // An end leaves room for the next job, unless it meets the halt:
        // a job sent now would start before the batch reads the halt.
        if (relay->queue != nullptr && !haltDue(relay->halt)) feedRun(run, relay->queue, *relay->commands);
        return true;
    }
    if (run->heldEmptyLine) writeRelayedError(run->name + kNodeSeparator + "\n");
    run->heldEmptyLine = text.empty() && whole;
    return run->heldEmptyLine;
}

// Relays every whole line of `pending` with the run's name in front, and
// keeps the unfinished rest; at the end of the stream the rest becomes a
// line of its own. Lines of standard output are counted as the scheduler
// writes them.
void relayLines(NodeRun* run, std::string* pending, bool isErr, bool atEnd, Relay* relay) {
    std::size_t start = 0;
    while (start < pending->size()) {
        std::size_t end = pending->find('\n', start);
        // A line longer than the bound is relayed in pieces of the bound,
        // so that a node that writes without a line end holds no more.
        if ((end == std::string::npos ? pending->size() : end) - start > kMaxRelayedLine) end = start + kMaxRelayedLine;
        if (end == std::string::npos && !atEnd) break;
        std::string text = pending->substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool whole = end != std::string::npos && end < pending->size() && (*pending)[end] == '\n';
        start = end == std::string::npos ? pending->size() : end + (whole ? 1 : 0);
        std::string line = run->name + kNodeSeparator + text + "\n";
        if (isErr && takeRecordLine(run, text, whole, relay)) continue;
        // What is not a record on standard error is srun's own, or the
        // batch's: its jobs' comes in text records. A job's output on
        // standard output is relayed and never read.
        if (isErr) {
            if (text.rfind(kSrunError, 0) == 0) {
                std::size_t exit = text.rfind(kTaskExitText);
                if (exit != std::string::npos) {
                    run->taskExit = std::atoi(text.c_str() + exit + sizeof kTaskExitText - 1);
                } else {
                    run->srunError = true;
                }
            }
            writeRelayedError(line);
            continue;
        }
        // Standard output comes from the scheduler only, so its step has
        // reached the node; srun's own errors come on standard error.
        noteStepReached(run);
        if (!relay->recordToken.empty()) {
            writeRelayedOutput(line, &relay->output);
            continue;
        }
        // The scheduler's standard output is its own: its job program, run
        // with a duration alone, writes nothing there (only its usage, on
        // standard error), so a launch line there is the scheduler's.
        std::int32_t seconds = 0;
        std::int32_t mask = 0;
        if (readLaunchLine(text.c_str(), &seconds, &mask) && noteLaunch(&run->account, run->launched, mask)) {
            ++run->launched;
        }
        if (isJobListLine(text.c_str())) run->listSeen = true;
        writeRelayedOutput(line, &relay->output);
    }
    pending->erase(0, start);
}

// Reads what is there on one of a run's pipes and relays its whole lines.
void readPipe(NodeRun* run, bool isErr, Relay* relay) {
    tools::ChildStream stream = isErr ? tools::CHILD_ERROR : tools::CHILD_OUTPUT;
    std::string* pending = isErr ? &run->pendingErr : &run->pendingOut;
    char buffer[4096];
    std::size_t got = 0;
    report::Failure error = tools::readChild(&run->child, stream, buffer, sizeof buffer, &got);
    if (error.code == 0 && got > 0) {
        pending->append(buffer, got);
        relayLines(run, pending, isErr, false, relay);
        return;
    }
    // End of the stream, or a read error, which no later read would cure.
    relayLines(run, pending, isErr, true, relay);
    if (isErr && run->heldEmptyLine) writeRelayedError(run->name + kNodeSeparator + "\n");
    if (isErr) run->heldEmptyLine = false;
    if (isErr) endHeldOutput(run, relay);
    if (isErr) relayJobErrors(run, true);
    tools::closeChildStream(&run->child, stream);
}

// Takes a run one stage further in its ending. srun passes a SIGINT on to
// its task at once (it runs with --disable-status); SIGTERM makes it signal
// and leave the step; a step that does not answer leaves only SIGKILL.
void advance(NodeRun* run, long long now) {
    if (run->child.process <= 0 || run->stage >= kLastStage) return;
    ++run->stage;
    const int signals[kLastStage] = {SIGINT, SIGTERM, SIGKILL, SIGKILL};
    if (run->stage == kLastStage) {
        tools::signalChild(run->child, SIGKILL);
    } else {
        kill(static_cast<pid_t>(run->child.process), signals[run->stage - 1]);
    }
    run->nextStageAt = now + kGraceMs;
}

// The first interrupt asks every srun to end; a second one means now, and
// kills every srun at once.
void onInterrupt(std::vector<NodeRun>* runs, Relay* relay, int signal, long long now) {
    bool first = relay->interrupt == 0;
    if (first) relay->interrupt = signal;
    for (NodeRun& run : *runs) {
        if (!first && run.stage < 2) run.stage = 2;
        advance(&run, now);
    }
}

}  // namespace

long long overdueAfter(long long predictedSeconds) { return predictedSeconds * 1100 + kOverdueGraceMs; }

void noteSlurmAnswer(std::vector<NodeRun>* runs, Relay* relay, AllocationState state, int interrupt) {
    long long now = tools::nowMs();
    if (interrupt != 0) onInterrupt(runs, relay, interrupt, now);
    if (state == ALLOCATION_ENDED && !relay->allocationEnded) {
        relay->allocationEnded = true;
        std::fprintf(stderr, "scheduler-cluster: Slurm has ended allocation %s: ending every node's srun\n",
                     relay->watch.jobId.c_str());
        std::fflush(stderr);
    }
    for (NodeRun& run : *runs) {
        if (run.child.process <= 0 || run.stage > 0) continue;
        if (relay->allocationEnded) {
            run.endedHere = true;
            advance(&run, now);
        } else if (run.missed >= 2 && run.nodeLeft) {
            std::fprintf(stderr, "scheduler-cluster: node %s: Slurm holds it failed and has taken it out of "
                                 "allocation %s: ending its srun\n",
                         run.name.c_str(), relay->watch.jobId.c_str());
            std::fflush(stderr);
            run.endedHere = true;
            advance(&run, now);
        } else if (run.missed >= 2) {
            std::fprintf(stderr, "scheduler-cluster: node %s: Slurm no longer runs its step %s, but its srun goes on: "
                                 "ending it\n",
                         run.name.c_str(), run.stepId.c_str());
            std::fflush(stderr);
            run.endedHere = true;
            advance(&run, now);
        }
    }
}

namespace {

// Whether `run` holds a job not known to have ended.
bool holdsJobs(const NodeRun& run) {
    for (char ended : run.account.ended) {
        if (!ended) return true;
    }
    return false;
}

// When `run`'s node counts as lost, stopped or cut off from here, or -1:
// past its list's predicted end and grace, or silent past --node-timeout
// while it holds a job, or with its step still uncreated a while after the
// controller stopped answering.
long long lostAt(const NodeRun& run, const Relay& relay) {
    if (run.child.process <= 0 || run.stage > 0) return -1;
    if (!run.outputSeen) return relay.controllerSilent ? run.startedAt + kUncreatedStepMs : -1;
    if (run.overdueAfterMs >= 0) return run.reachedAt + run.overdueAfterMs;
    if (run.silentAfterMs >= 0 && holdsJobs(run)) {
        return (run.lastHeardAt > run.reachedAt ? run.lastHeardAt : run.reachedAt) + run.silentAfterMs;
    }
    return -1;
}

// Ends each run whose node counts as lost, as a failed node's, saying why.
void endLostRuns(std::vector<NodeRun>* runs, const Relay& relay, long long now) {
    for (NodeRun& run : *runs) {
        long long at = lostAt(run, relay);
        if (at < 0 || now < at) continue;
        const char* why = !run.outputSeen ? "the controller does not answer, and its step was not created"
                          : run.overdueAfterMs >= 0 ? "it has not ended its list past its predicted end and grace"
                                                    : "its batch has sent no record for --node-timeout";
        std::fprintf(stderr, "scheduler-cluster: node %s: %s (%lld s): ending its srun as a failed node's\n",
                     run.name.c_str(), why, (now - (run.outputSeen ? run.reachedAt : run.startedAt)) / 1000);
        std::fflush(stderr);
        run.endedHere = true;
        run.fellSilent = run.outputSeen;
        advance(&run, now);
    }
}

// Says once when the checks of Slurm go unanswered twice in a row, and once
// when an answer comes again.
void noteControllerAnswer(Relay* relay, AllocationState state) {
    relay->unanswered = state == ALLOCATION_UNKNOWN ? relay->unanswered + 1 : 0;
    if (relay->unanswered >= 2 && !relay->controllerSilent) {
        relay->controllerSilent = true;
        std::fprintf(stderr, "scheduler-cluster: the controller does not answer; waiting\n");
        std::fflush(stderr);
    } else if (relay->unanswered == 0 && relay->controllerSilent) {
        relay->controllerSilent = false;
        std::fprintf(stderr, "scheduler-cluster: the controller answers again\n");
        std::fflush(stderr);
    }
}

// Takes a check of Slurm one question on, and starts the next check when
// it is due; a complete check ends the runs that Slurm no longer runs.
void checkRuns(std::vector<NodeRun>* runs, Relay* relay, long long now) {
    if (relay->check.question != CHECK_IDLE) {
        if (!advanceCheck(relay->watch, &relay->check, runs, now)) return;
        noteControllerAnswer(relay, relay->check.state);
        noteSlurmAnswer(runs, relay, relay->check.state, 0);
        relay->nextCheckAt = tools::nowMs() + kCheckEveryMs;
        return;
    }
    if (now < relay->nextCheckAt) return;
    startCheck(relay->watch, &relay->check);
    // With no question to ask, the next try comes as a check would.
    if (relay->check.question == CHECK_IDLE) relay->nextCheckAt = now + kCheckEveryMs;
}

// Says which runs still wait for Slurm to create their step: neither has
// squeue listed it nor has its scheduler written a line.
void noteWaitingSteps(std::vector<NodeRun>* runs, long long now) {
    for (NodeRun& run : *runs) {
        if (run.child.process <= 0 || run.stage > 0 || !run.stepId.empty() || run.outputSeen) continue;
        if (now < run.nextWaitNoteAt) continue;
        std::fprintf(stderr, "scheduler-cluster: waiting for Slurm to create the step on %s\n", run.name.c_str());
        std::fflush(stderr);
        run.nextWaitNoteAt = now + kStepWaitNoteMs;
    }
}

// Ends, with its srun, each fed run that holds no job once the queue holds
// none its node could take, while its step is still not created (not listed by Slurm, its
// batch not begun) kUnneededAfterMs after its srun started: nothing is left
// for it to do, and its step (another run's steps hold its node) would hold
// the whole run until Slurm created it. It counts as unneeded, not failed.
void endUnneededRuns(std::vector<NodeRun>* runs, const std::vector<NodeJob>& queue, long long now) {
    for (NodeRun& run : *runs) {
        if (takesAny(queue, run.slots)) continue;
        bool uncreated = !run.listSeen && run.stepId.empty() && now >= run.startedAt + kUnneededAfterMs;
        if (!run.fed || !uncreated || run.child.process <= 0 || run.stage > 0 || !run.account.started.empty()) continue;
        run.unneeded = true;
        closeFeed(&run);
        advance(&run, now);
    }
}

// Ends, with its srun, each run of a list given whole whose step Slurm has
// neither listed nor started kStepMoveMs after its srun started, while the
// controller answers and a node of the run runs nothing: its processors are
// held by another run's steps, and its list (none of it started) is better
// run there than after them.
void endWaitingRuns(std::vector<NodeRun>* runs, const Relay& relay, long long now) {
    if (!relay.idleNode || relay.controllerSilent) return;
    for (NodeRun& run : *runs) {
        bool uncreated = !run.outputSeen && !run.listSeen && run.stepId.empty();
        if (run.moveAfterMs < 0 || !uncreated || run.child.process <= 0 || run.stage > 0) continue;
        if (now < run.startedAt + run.moveAfterMs) continue;
        std::fprintf(stderr, "scheduler-cluster: node %s: Slurm has not created its step in %lld s (another run's "
                             "steps hold its processors): its jobs go to a node that runs none\n",
                     run.name.c_str(), (now - run.startedAt) / 1000);
        std::fflush(stderr);
        run.moved = true;
        run.endedHere = true;
        advance(&run, now);
    }
}

// Milliseconds until the next check, question or stage is due, at least 0.
int waitFor(const std::vector<NodeRun>& runs, const Relay& relay, long long now) {
    long long due = relay.check.question != CHECK_IDLE ? relay.check.deadline : relay.nextCheckAt;
    for (const NodeRun& run : runs) {
        if (run.child.process > 0 && run.stage > 0 && run.stage < kLastStage && run.nextStageAt < due) {
            due = run.nextStageAt;
        }
        bool awaited = run.child.process > 0 && run.stage == 0 && run.stepId.empty() && !run.outputSeen;
        if (awaited && run.nextWaitNoteAt < due) due = run.nextWaitNoteAt;
        long long unneededAt = run.startedAt + kUnneededAfterMs;
        if (awaited && run.fed && unneededAt > now && unneededAt < due) due = unneededAt;
        long long moveAt = run.startedAt + run.moveAfterMs;
        if (awaited && relay.idleNode && !relay.controllerSilent && run.moveAfterMs >= 0 && moveAt < due) due = moveAt;
        long long lost = lostAt(run, relay);
        if (lost >= 0 && lost < due) due = lost;
    }
    return due <= now ? 0 : static_cast<int>(due - now);
}

// What one wait of the relay watches: descriptor k of `fds` belongs to
// `owner[k]`, the run whose pipe it is; -1 for the signals, -2 for Slurm's
// answer, -3 - r for the feed of run r.
struct RelayWatch {
    std::vector<pollfd> fds;
    std::vector<int> owner;
};

void watch(RelayWatch* watch, int fd, short events, int owner) {
    watch->fds.push_back(pollfd{fd, events, 0});
    watch->owner.push_back(owner);
}

// Fills `set` for the next wait: the signals, and each running srun's feed
// while it has input waiting and its pipes. A run whose both streams have
// ended is reaped instead. Returns whether one was.
bool watchRuns(std::vector<NodeRun>* runs, int signals, RelayWatch* set) {
    set->fds.clear();
    set->owner.clear();
    watch(set, signals, POLLIN, -1);
    bool reaped = false;
    for (std::size_t r = 0; r < runs->size(); ++r) {
        NodeRun& run = (*runs)[r];
        if (run.child.process <= 0) continue;
        if (run.child.output == tools::kNoEnd && run.child.error == tools::kNoEnd) {
            // Both streams ended: srun and its helper have ended or are about to.
            closeFeed(&run);
            tools::finishChild(&run.child, &run.status, nullptr);
            reaped = true;
            continue;
        }
        if (run.feedFd >= 0 && !run.pendingIn.empty()) watch(set, run.feedFd, POLLOUT, -3 - static_cast<int>(r));
        for (std::intptr_t end : {run.child.output, run.child.error}) {
            if (end != tools::kNoEnd) watch(set, static_cast<int>(end), POLLIN, static_cast<int>(r));
        }
    }
    return reaped;
}

// Adds the question being asked of Slurm, read beside the nodes' output.
void watchQuestion(const SlurmCheck& check, RelayWatch* set) {
    for (std::intptr_t end : {check.query.output, check.query.error}) {
        if (check.question != CHECK_IDLE && end != tools::kNoEnd) watch(set, static_cast<int>(end), POLLIN, -2);
    }
}

// Takes what the wait found ready: Slurm's answer, room in a feed, an
// interrupt, or a run's output.
void takeReady(std::vector<NodeRun>* runs, Relay* relay, const RelayWatch& set) {
    for (std::size_t k = 0; k < set.fds.size(); ++k) {
        if (set.fds[k].revents == 0) continue;
        int owner = set.owner[k];
        int fd = set.fds[k].fd;
        if (owner == -2) {
            readQuery(&relay->check, fd == static_cast<int>(relay->check.query.error) ? tools::CHILD_ERROR
                                                                                       : tools::CHILD_OUTPUT);
        } else if (owner <= -3) {
            sendFeed(&(*runs)[static_cast<std::size_t>(-3 - owner)]);
        } else if (owner < 0) {
            if (int signal = tools::takeInterrupt(relay->signals)) onInterrupt(runs, relay, signal, tools::nowMs());
        } else {
            NodeRun* run = &(*runs)[static_cast<std::size_t>(owner)];
            bool isErr = fd == static_cast<int>(run->child.error);
            if (isErr || fd == static_cast<int>(run->child.output)) readPipe(run, isErr, relay);
        }
    }
}

// What is due after each wait: the next stage of each run being stopped,
// the --halt rule once it is met, Slurm's checks, the notes of steps still
// awaited, and the ends of runs lost or, fed, no longer needed.
void keepTime(std::vector<NodeRun>* runs, Relay* relay, long long now) {
    for (NodeRun& run : *runs) {
        if (run.child.process > 0 && run.stage > 0 && now >= run.nextStageAt) advance(&run, now);
    }
    if (haltDue(relay->halt) && relay->queue != nullptr) meetClusterHalt(&relay->halt, runs, relay->queue);
    checkRuns(runs, relay, now);
    endWaitingRuns(runs, *relay, now);
    noteWaitingSteps(runs, now);
    endLostRuns(runs, *relay, now);
    if (relay->queue != nullptr) endUnneededRuns(runs, *relay->queue, now);
}

}  // namespace

void relayNodeRuns(std::vector<NodeRun>* runs, Relay* relay) {
    RelayWatch set;
    for (;;) {
        // A run reaped returns, for its end to be counted; with only the
        // signals to watch, no run is left.
        if (watchRuns(runs, relay->signals, &set) || set.fds.size() == 1) return;
        watchQuestion(relay->check, &set);
        if (poll(set.fds.data(), set.fds.size(), waitFor(*runs, *relay, tools::nowMs())) < 0) {
            if (errno == EINTR) continue;
            reportFailure("poll", errno);
            return;
        }
        takeReady(runs, relay, set);
        keepTime(runs, relay, tools::nowMs());
    }
}

}  // namespace cluster
