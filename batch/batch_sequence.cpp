#include "batch/batch_sequence.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <string>
#include <functional>
#include <queue>
#include <vector>

#include "batch/batch_history.h"
#include "batch/batch_options.h"
#include "batch/job_output.h"
#include "batch/job_start.h"
#include "batch/joblog.h"
#include "batch/node_channels.h"
#include "batch/output_files.h"
#include "batch/status_line.h"
#include "core/command_line.h"
#include "core/counted.h"
#include "core/dispatch_model.h"
#include "core/job_file.h"
#include "core/job_widths.h"
#include "core/node_records.h"
#include "core/ordering.h"
#include "core/wide_plan.h"
#include "dispatch/dispatcher.h"
#include "dispatch/launcher.h"
#include "dispatch/processor_places.h"
#include "dispatch/wide_dispatch.h"
#include "platform/batch_system.h"
#include "platform/child_end.h"
#include "platform/containment.h"
#include "platform/startup.h"
#include "report/answer.h"
#include "report/error_reporter.h"
#include "report/failure.h"
#include "report/standard_output.h"
#include "tools/console.h"
#include "tools/batch_processors.h"
#include "tools/job_list.h"
#include "tools/tool_lines.h"

namespace batch {

namespace {

using Clock = std::chrono::steady_clock;

// The time a job is given after SIGTERM before SIGKILL.
constexpr auto kGraceAfterTerm = std::chrono::seconds(2);

// How often --line-buffer passes on the running jobs' whole lines.
constexpr DWORD kLinePassMilliseconds = 50;

// How many of the failed jobs the summary names.
constexpr int kNamedFailures = 5;

// What a busy slot runs, beside the dispatcher's record of it.
struct SlotJob {
    Clock::time_point startedAt;
    double startEpoch = 0;        // the same start as wall-clock time
    std::int64_t timeout = 0;     // in milliseconds; 0: none
    bool termSent = false;
    Clock::time_point termAt;     // when SIGTERM was sent
    bool killSent = false;
    bool halted = false;          // ended by --halt now, not for its time
    std::string processors;       // its set, as `taskset -c` writes it
};

struct BatchRun {
    const BatchOptions* options = nullptr;
    std::vector<BatchJob>* jobs = nullptr;
    std::vector<int> order;     // dispatch position -> index into `jobs`
    std::vector<int> attempts;  // per dispatch position: failed starts so far
    std::vector<int> tries;     // per dispatch position: the tries started, the one running included
    std::vector<int> retries;   // the dispatcher's jobs to try again, room for one more than `order`
    std::vector<ProcessorSlot> slots;
    std::vector<SlotJob> slotJobs;  // per slot
    // Jobs of more than one processor, and the backfilling among them, on
    // the dispatcher's wide choice; off, the dispatch of one processor a job.
    bool wideOn = false;
    WideJobs wide;
    JobStarter starter;
    JobOutput output;
    Joblog joblog;
    StatusLine status;
    Clock::time_point begin;
    std::vector<int> failedJobs;  // job numbers of the failed jobs
    // The row of a job that has just ended, written once its slot has its
    // next job, so that the write is not between an end and the next start.
    JoblogRow pendingRow;
    bool rowPending = false;
    bool systemFailed = false;    // a system call failed outside any one job
    std::string recordToken;      // a node's batch of scheduler-cluster: its records' token; empty otherwise
    // A node's batch reads its share from standard input as it comes, one
    // job at a time when a processor is free for it: the login host may
    // feed it as the node's processors fall free.
    bool fed = false;
    bool shareEnded = false;
    NodeChannels channels;
    int historyEstimates = 0;     // how many estimates --history gave
    std::int64_t meanEstimate = 0;  // in milliseconds: what an unknown estimate counts as
    Clock::time_point replanned;    // when the status line's end was last predicted again
    int succeeded = 0;            // jobs whose last try exited 0
    bool halted = false;          // the --halt rule was met: no job starts any more
    HaltRule haltMet;             // the rule that was met: the batch's own, or the cluster run's
    int haltEnded = 0;            // running jobs that --halt now ended
};

double secondsSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Now as wall-clock time, for the joblog: seconds since the epoch.
double epochNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes a line on standard error with the status line out of the way.
void beginMessage(BatchRun* run) { hideStatusLine(&run->status); }
void endMessage(BatchRun* run) {
    std::fflush(stderr);
    drawStatusLine(&run->status);
}

// A record for scheduler-cluster, when the batch is a node's: one write, so
// that no job's output comes between its parts.
void writeRecord(const BatchRun* run, RecordKind kind, const JoblogRow& row) {
    if (run->recordToken.empty()) return;
    NodeRecord record;
    record.kind = kind;
    record.row = row;
    record.slots = static_cast<int>(run->slots.size());
    writeNodeRecord(formatRecord(run->recordToken, record));
}

// Passes on what slot `k`'s job has written: all of it once it has ended,
// else its whole lines; the status line is out of the way meanwhile.
void passJobOutput(BatchRun* run, int k, int position, bool ended) {
    if (run->output.mode == OUTPUT_STRAIGHT) return;
    const BatchJob& job = (*run->jobs)[static_cast<std::size_t>(run->order[static_cast<std::size_t>(position)])];
    // A job made from groups of values is told by its values, as it was asked for.
    std::string tag;
    if (run->output.tag) tag = (job.values.empty() ? std::to_string(job.number) : job.values) + "\t";
    hideStatusLine(&run->status);
    passOutput(&run->output, k, job.number, tag, ended);
}

// With --line-buffer, the whole lines each running job has written so far.
void passRunningLines(BatchRun* run, const Dispatch& dispatch) {
    if (run->output.mode != OUTPUT_LINES) return;
    for (int k = 0; k < dispatch.slotCount; ++k) {
        if (!run->slots[static_cast<std::size_t>(k)].isFree && k != dispatch.endedSlot) {
            passJobOutput(run, k, dispatch.slotJob[k], false);
        }
    }
    drawStatusLine(&run->status);
}

void noteFailure(BatchRun* run, const BatchJob& job) {
    run->failedJobs.push_back(job.number);
    ++run->status.failed;
}

// Sends SIGTERM to slot `k`'s job and what it started, SIGKILL to follow
// after the grace.
void beginEnding(BatchRun* run, std::size_t k, Clock::time_point now) {
    SlotJob& job = run->slotJobs[k];
    job.termSent = true;
    job.termAt = now;
    endJobTree(run->slots[k].processInfo.hProcess, false);
}

// What the estimates say is left of a run of jobs of several processors,
// in milliseconds: the running jobs first, each for its rest on as many
// processors as it holds, then the jobs still to start in the order they
// are offered, planned as the dispatcher starts them.
std::int64_t remainingWideMilliseconds(const BatchRun* run, const Dispatch* dispatch) {
    auto jobOf = [run](int position) -> const BatchJob& {
        return (*run->jobs)[static_cast<std::size_t>(run->order[static_cast<std::size_t>(position)])];
    };
    std::vector<std::int64_t> durations;
    std::vector<std::int64_t> estimates;
    std::vector<int> widths;
    Clock::time_point now = Clock::now();
    std::vector<int> held(run->slots.size());
    for (int k = 0; k < dispatch->slotCount; ++k) {
        if (run->slots[static_cast<std::size_t>(k)].isFree || k == dispatch->endedSlot) continue;
        const BatchJob& job = jobOf(dispatch->slotJob[k]);
        auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
            now - run->slotJobs[static_cast<std::size_t>(k)].startedAt);
        std::int64_t estimate = job.estimate < 0 ? run->meanEstimate : job.estimate;
        durations.push_back(std::max<std::int64_t>(0, estimate - ran.count()));
        estimates.push_back(durations.back());
        widths.push_back(jobSlots(dispatch, k, held.data()));
    }
    std::vector<int> waiting;
    if (!dispatch->stopped) {
        for (int i = 0; i < dispatch->retryCount; ++i) waiting.push_back(dispatch->retries[(dispatch->retryFirst + i) % dispatch->jobCount]);
        for (int position = dispatch->next; position < dispatch->jobCount; ++position) {
            if (!run->wide.taken[static_cast<std::size_t>(position)]) waiting.push_back(position);
        }
    }
    for (int position : waiting) {
        const BatchJob& job = jobOf(position);
        durations.push_back(job.estimate < 0 ? run->meanEstimate : job.estimate);
        estimates.push_back(estimateMilliseconds(job));
        widths.push_back(job.cpus);
    }
    std::vector<PlannedJob> plan(durations.size());
    std::vector<std::vector<int>> sets;
    planWideJobs(durations.data(), estimates.data(), widths.data(), static_cast<int>(durations.size()), run->wide.places,
                 run->wide.backfill, plan.data(), &sets);
    std::int64_t last = 0;
    for (const PlannedJob& job : plan) last = std::max(last, job.end);
    return last;
}

// What the estimates say is left of the run, in seconds rounded up: the
// running jobs' rest (none once past their estimate), then the jobs still to
// start, in their order, each on the slot that falls free first.
std::int64_t remainingSeconds(const BatchRun* run, const Dispatch* dispatch) {
    if (run->wideOn) {
        std::int64_t last = remainingWideMilliseconds(run, dispatch);
        return last / 1000 + (last % 1000 != 0 ? 1 : 0);
    }
    auto estimateOf = [run](int position) {
        std::int64_t estimate =
            (*run->jobs)[static_cast<std::size_t>(run->order[static_cast<std::size_t>(position)])].estimate;
        return estimate < 0 ? run->meanEstimate : estimate;
    };
    Clock::time_point now = Clock::now();
    std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<std::int64_t>> freeAt;
    for (int k = 0; k < dispatch->slotCount; ++k) {
        std::int64_t rest = 0;
        if (!run->slots[static_cast<std::size_t>(k)].isFree && k != dispatch->endedSlot) {
            auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(
                now - run->slotJobs[static_cast<std::size_t>(k)].startedAt);
            rest = std::max<std::int64_t>(0, estimateOf(dispatch->slotJob[k]) - ran.count());
        }
        freeAt.push(rest);
    }
    std::int64_t last = 0;
    auto place = [&](int position) {
        std::int64_t end = freeAt.top() + estimateOf(position);
        freeAt.pop();
        freeAt.push(end);
        last = std::max(last, end);
    };
    if (!dispatch->stopped) {
        for (int i = 0; i < dispatch->retryCount; ++i) {
            place(dispatch->retries[(dispatch->retryFirst + i) % dispatch->jobCount]);
        }
        for (int position = dispatch->next; position < dispatch->jobCount; ++position) place(position);
    }
    while (!freeAt.empty()) {
        last = std::max(last, freeAt.top());
        freeAt.pop();
    }
    return last / 1000 + (last % 1000 != 0 ? 1 : 0);
}

// Predicts the end again as a job ends, at most a few times a second: each
// prediction walks the jobs left.
void replan(BatchRun* run, const Dispatch* dispatch) {
    if (!run->status.on) return;
    Clock::time_point now = Clock::now();
    if (now - run->replanned < std::chrono::milliseconds(200) && jobLeftToStart(dispatch)) return;
    run->replanned = now;
    replanStatusLine(&run->status, remainingSeconds(run, dispatch));
}

// Meets `rule`: no job starts any more, and with "now" the running ones are
// ended as an interrupt ends them. The jobs not started have no row, so that
// --resume runs them. A rule met at the login host of scheduler-cluster is
// said there, once for the whole run.
void meetHalt(BatchRun* run, Dispatch* dispatch, const HaltRule& rule, bool said) {
    run->halted = true;
    run->haltMet = rule;
    run->status.halt = rule.text;
    stopStarting(dispatch);
    int running = 0;
    Clock::time_point now = Clock::now();
    for (std::size_t k = 0; k < run->slots.size(); ++k) {
        // The slot whose end is being read holds a job that has ended.
        if (run->slots[k].isFree || static_cast<int>(k) == dispatch->endedSlot) continue;
        ++running;
        if (rule.when != HALT_NOW || run->slotJobs[k].termSent) continue;
        run->slotJobs[k].halted = true;
        beginEnding(run, k, now);
    }
    if (said) return;
    beginMessage(run);
    std::string jobs = counted(running, "job");
    const char* rest = rule.when == HALT_NOW ? (running == 1 ? "is ended" : "are ended")
                                             : (running == 1 ? "ends as it will" : "end as they will");
    std::fprintf(stderr, "scheduler-batch: --halt %s is met: no job starts any more, and %s running %s\n",
                 rule.text.c_str(), jobs.c_str(), rest);
    endMessage(run);
}

// Meets the --halt rule once its count is reached.
void checkHalt(BatchRun* run, Dispatch* dispatch) {
    const HaltRule& rule = run->options->halt;
    if (rule.when == HALT_NEVER || run->halted) return;
    long long reached = rule.onSuccess ? run->succeeded : static_cast<long long>(run->failedJobs.size());
    if (reached < haltThreshold(rule, static_cast<long long>(run->order.size()))) return;
    meetHalt(run, dispatch, rule, false);
}

// A node's batch meets the halt that its share's last line gives, once
// it has come: the login host counts every node's jobs.
void takeClusterHalt(BatchRun* run, Dispatch* dispatch) {
    if (run->halted || run->channels.halt.empty()) return;
    HaltRule rule;
    std::string error;
    if (!readHaltRule(run->channels.halt.c_str(), &rule, &error)) {
        beginMessage(run);
        std::fprintf(stderr, "scheduler-batch: the share's halt line: %s\n", error.c_str());
        endMessage(run);
        run->systemFailed = true;
        rule.when = HALT_SOON;
        rule.text = run->channels.halt;
    }
    meetHalt(run, dispatch, rule, true);
}

// Whether a try that has just ended runs again: a failed one does while
// --retries allows and no halt stops the run.
bool triesAgain(const BatchRun* run, int position, bool failed) {
    return failed && !run->halted && run->tries[static_cast<std::size_t>(position)] <= run->options->retries;
}

// A try's end for scheduler-cluster: the job's end, or a failed try that
// runs again, which leaves the job running as far as the login host can
// tell.
void writeEndRecord(const BatchRun* run, int position, bool failed, const JoblogRow& row) {
    writeRecord(run, triesAgain(run, position, failed) ? RECORD_TRIED : RECORD_END, row);
}

// The end of a try: a failed one runs again (triesAgain); otherwise the job
// has ended, and counts.
void settleTry(BatchRun* run, Dispatch* dispatch, int position, const BatchJob& job, bool failed) {
    if (triesAgain(run, position, failed) && runJobAgain(dispatch, position)) return;
    if (failed) noteFailure(run, job);
    else ++run->succeeded;
    ++run->status.ended;
    checkHalt(run, dispatch);
    replan(run, dispatch);
}

// A command as messages show it: a long one is cut, since a line of the
// terminal is not the place for a command of a hundred kilobytes.
std::string shownCommand(const std::string& command) {
    constexpr std::size_t kShown = 200;
    return command.size() <= kShown ? command : command.substr(0, kShown) + "...";
}

// The command's first word, unquoted where it is quoted: the program it runs
// without the shell, and what a reader looks for in a report either way.
std::string programOf(const std::string& command) {
    std::size_t begin = command.find_first_not_of(" \t");
    if (begin == std::string::npos) return command;
    if (command[begin] == '"' || command[begin] == '\'') {
        std::size_t end = command.find(command[begin], begin + 1);
        return command.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
    }
    std::size_t end = command.find_first_of(" \t", begin);
    return command.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// A start that failed for good: reported with the system's text, the job's
// number and its command, and its joblog row says why.
void recordFailedStart(BatchRun* run, Dispatch* dispatch, int position, const BatchJob& job, int processor,
                       const std::string& processors,
                       const char* operation, DWORD error) {
    // The system's text names the program where it has a place for a name.
    std::string program = programOf(job.command);
    beginMessage(run);
    std::string starting = "starting job " + std::to_string(job.number) + " (" + shownCommand(job.command) + ")";
    report::reportFailure(report::failureOf(starting, static_cast<int>(error)), program.c_str());
    if (isProgramNotFound(error) && program.find_first_of("/\\") == std::string::npos) {
        std::fprintf(stderr, "scheduler-batch: %s was looked for %s\n", program.c_str(), programSearchText());
    }
    endMessage(run);
    char text[1024];
    errorTextNaming(error, program.c_str(), text, sizeof text);
    JoblogRow row;
    row.job = job.number;
    row.estimate = job.estimate;
    row.processor = processor;
    row.processors = processors;
    row.start = row.end = secondsSince(run->begin, Clock::now());
    row.startEpoch = epochNow();
    row.attempt = run->tries[static_cast<std::size_t>(position)];
    row.command = job.command;
    row.reason = std::string(operation) + " failed on error " + std::to_string(error) + ": " + text;
    writeJoblogRow(&run->joblog, row);
    writeEndRecord(run, position, true, row);
    settleTry(run, dispatch, position, job, true);
    drawStatusLine(&run->status);
}

// Starts dispatch position `position` on slot `k`. A start that failed for
// a passing cause is tried again once a running job has ended, a few times.
void startPosition(BatchRun* run, Dispatch* dispatch, int k, int position) {
    const BatchJob& job = (*run->jobs)[static_cast<std::size_t>(run->order[static_cast<std::size_t>(position)])];
    ProcessorSlot* slot = &run->slots[static_cast<std::size_t>(k)];
    std::vector<int> held(run->slots.size());
    int width = jobSlots(dispatch, k, held.data());
    std::vector<int> processors(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        processors[static_cast<std::size_t>(i)] = run->slots[static_cast<std::size_t>(held[static_cast<std::size_t>(i)])].processor;
    }
    std::string set = formatProcessorList(processors.data(), width);
    StartFailure failure;
    LaunchResult result = startJob(&run->starter, job, slot, processors.data(), width, k, &failure);
    if (result == LAUNCH_FAILED) {
        int& attempts = run->attempts[static_cast<std::size_t>(position)];
        if (isPassingFailure(failure.error) && attempts < kStartAttempts - 1 && retryJobLater(dispatch, position)) {
            ++attempts;
            return;
        }
        ++run->tries[static_cast<std::size_t>(position)];
        recordFailedStart(run, dispatch, position, job, slot->processor, set, failure.operation, failure.error);
        return;
    }
    ++run->tries[static_cast<std::size_t>(position)];
    SlotJob started;
    started.startedAt = Clock::now();
    started.startEpoch = epochNow();
    started.timeout = jobTimeout(run->options->timeout, job.estimate);
    started.processors = set;
    run->slotJobs[static_cast<std::size_t>(k)] = started;
    JoblogRow startRow;
    startRow.job = job.number;
    startRow.processor = slot->processor;
    startRow.processors = set;
    startRow.start = secondsSince(run->begin, started.startedAt);
    writeRecord(run, RECORD_START, startRow);
    if (result == LAUNCH_UNPINNED) {
        // The job runs, but not where it was promised: the run has failed.
        beginMessage(run);
        reportStartFailure(failure);
        std::fprintf(stderr, "for job %d: %s\n", job.number, shownCommand(job.command).c_str());
        endMessage(run);
        run->systemFailed = true;
    }
    if (run->options->verbose) {
        beginMessage(run);
        std::string estimate = job.estimate < 0 ? std::string("-") : estimateText(job.estimate) + " s";
        if (width == 1) {
            std::fprintf(stderr, "job %d on processor %d, estimate %s\n", job.number, slot->processor,
                         estimate.c_str());
        } else {
            std::fprintf(stderr, "job %d on processors %s, estimate %s\n", job.number, set.c_str(), estimate.c_str());
        }
        endMessage(run);
    }
}

// The end of slot `k`'s job: its joblog row, and a failure if it was one.
void recordEnd(BatchRun* run, Dispatch* dispatch, int k, int position) {
    const BatchJob& job = (*run->jobs)[static_cast<std::size_t>(run->order[static_cast<std::size_t>(position)])];
    const ProcessorSlot& slot = run->slots[static_cast<std::size_t>(k)];
    const SlotJob& slotJob = run->slotJobs[static_cast<std::size_t>(k)];
    Clock::time_point now = Clock::now();
    passJobOutput(run, k, position, true);
    ChildEnd end;
    BOOL read = readChildEnd(slot.processInfo.hProcess, &end);
    DWORD readError = read ? 0 : GetLastError();
    // A program that could not be loaded is a failed start, whenever the
    // system found it out.
    if (read && !end.ranProgram) {
        recordFailedStart(run, dispatch, position, job, slot.processor, slotJob.processors, "CreateProcess", end.code);
        return;
    }
    JoblogRow row;
    row.job = job.number;
    row.estimate = job.estimate;
    row.processor = slot.processor;
    row.processors = slotJob.processors;
    row.start = secondsSince(run->begin, slotJob.startedAt);
    row.end = secondsSince(run->begin, now);
    row.startEpoch = slotJob.startEpoch;
    row.attempt = run->tries[static_cast<std::size_t>(position)];
    row.command = job.command;
    bool failed = false;
    if (!read) {
        char text[1024];
        errorTextOf(readError, text, sizeof text);
        row.reason = std::string("GetExitCodeProcess failed on error ") + std::to_string(readError) + ": " + text;
        failed = true;
    } else if (exitCodeSignal(end.code, &row.signal)) {
        row.signalled = true;
        failed = true;
    } else {
        row.exited = true;
        row.exitStatus = static_cast<int>(end.code);
        failed = end.code != 0;
    }
    if (slotJob.halted) {
        // Ended for the run's sake, not its own: neither failed nor tried
        // again, and --resume runs it since its status is not 0.
        row.reason = "ended by --halt " + run->haltMet.text;
    } else if (slotJob.termSent) {
        row.reason = "timed out after " + secondsText(slotJob.timeout) + " s";
        failed = true;
    }
    writeEndRecord(run, position, failed && !slotJob.halted, row);
    run->pendingRow = row;
    run->rowPending = true;
    if (slotJob.halted) {
        ++run->haltEnded;
        ++run->status.ended;
        replan(run, dispatch);
    } else {
        settleTry(run, dispatch, position, job, failed);
    }
    drawStatusLine(&run->status);
}

// Sends SIGTERM to each job past its time, and SIGKILL to each that outlived
// its grace; returns how long the dispatcher may wait before the next of
// these, or before the status line's next second.
DWORD endLateJobs(BatchRun* run) {
    Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (std::size_t k = 0; k < run->slots.size(); ++k) {
        if (run->slots[k].isFree) continue;
        SlotJob& job = run->slotJobs[k];
        auto timeout = std::chrono::milliseconds(job.timeout);
        if (!job.termSent && job.timeout > 0 && now >= job.startedAt + timeout) beginEnding(run, k, now);
        if (job.termSent && !job.killSent && now >= job.termAt + kGraceAfterTerm) {
            job.killSent = true;
            endJobTree(run->slots[k].processInfo.hProcess, true);
        }
        if (!job.termSent && job.timeout > 0) next = std::min(next, job.startedAt + timeout);
        else if (job.termSent && !job.killSent) next = std::min(next, job.termAt + kGraceAfterTerm);
    }
    if (run->status.on) {
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - run->status.since);
        next = std::min(next, run->status.since + elapsed + std::chrono::seconds(1));
    }
    if (next == Clock::time_point::max()) return INFINITE;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    return wait < 0 ? 0 : static_cast<DWORD>(wait);
}

void writePendingRow(BatchRun* run) {
    if (!run->rowPending) return;
    writeJoblogRow(&run->joblog, run->pendingRow);
    run->rowPending = false;
}

// Whether a fed share's next job is wanted: a processor is free for it and
// no job of the list is left to start.
bool wantsShareJob(const BatchRun* run, const Dispatch* dispatch) {
    if (!run->fed || run->shareEnded) return false;
    if (dispatch->stopped || dispatch->next < dispatch->jobCount || dispatch->retryCount > 0 || dispatch->heldBack) {
        return false;
    }
    bool free = false;
    for (int k = 0; k < dispatch->slotCount; ++k) free = free || dispatch->slots[k].isFree || k == dispatch->endedSlot;
    return free;
}

// Takes the next job of a fed share when it is wanted and its line is
// there; the wait that comes next reads the share too. A malformed share
// ends the reading, as a failure of the run.
void feedShare(BatchRun* run, Dispatch* dispatch) {
    if (!wantsShareJob(run, dispatch)) return;
    BatchJob job;
    bool taken = false;
    std::string error;
    if (!takeShareJob(&run->channels, run->options->noShell, &job, &taken, &run->shareEnded, &error)) {
        beginMessage(run);
        tools::printNamedLines("scheduler-batch", error);
        endMessage(run);
        run->shareEnded = true;
        run->systemFailed = true;
        return;
    }
    if (!taken) return;
    if (job.cpus == 0) job.cpus = run->options->cpus;
    // A share of jobs of one processor keeps the dispatch of one processor
    // a job, and its launch cost; scheduler-cluster sends no other.
    if (job.cpus > static_cast<int>(run->slots.size()) || (job.cpus > 1 && !run->wideOn)) {
        beginMessage(run);
        std::fprintf(stderr, "scheduler-batch: a job of the share asks for %d processors, but the batch runs %s\n",
                     job.cpus, run->wideOn ? (std::to_string(run->slots.size()) + " at most").c_str()
                                           : "jobs of one processor only");
        endMessage(run);
        run->shareEnded = true;
        run->systemFailed = true;
        return;
    }
    addWideJob(&run->wide, job.cpus, estimateMilliseconds(job));
    run->jobs->push_back(job);
    run->order.push_back(static_cast<int>(run->jobs->size()) - 1);
    run->attempts.push_back(0);
    run->tries.push_back(0);
    // No retry is pending, so the dispatcher's ring of them is empty and
    // may move.
    run->retries.resize(run->order.size() + 1);
    dispatch->retries = run->retries.data();
    ++dispatch->jobCount;
}

// What the next wait of a node's batch watches beside its jobs' ends: the
// share until its end or a halt, and the jobs' standard error while one of
// them runs, in `inputs`, whose entries `kinds` names (0 the share, 1 the
// jobs' standard error).
void watchNodeInputs(BatchRun* run, Dispatch* dispatch, HANDLE* inputs, int* kinds) {
    dispatch->inputs = inputs;
    dispatch->inputCount = 0;
    if (run->recordToken.empty()) return;
    // Read whenever it is readable, for a halt that comes while every
    // processor is busy; its jobs are taken only when one is free.
    if (run->fed && !run->halted && !run->channels.shareAtEnd) {
        kinds[dispatch->inputCount] = 0;
        inputs[dispatch->inputCount++] = run->channels.share;
    }
    bool running = false;
    for (int k = 0; k < dispatch->slotCount; ++k) {
        running = running || (!dispatch->slots[k].isFree && k != dispatch->endedSlot);
    }
    if (running) {
        kinds[dispatch->inputCount] = 1;
        inputs[dispatch->inputCount++] = run->channels.errorsRead;
    }
}

// Reads the input a wait found readable.
void readNodeInput(BatchRun* run, int kind) {
    bool read = kind == 0 ? readShare(&run->channels) : passJobErrors(&run->channels);
    if (!read) run->systemFailed = true;
}

// Runs every job on the dispatcher. Returns false when its wait failed. An
// end's row waits only for the start that refills its slot, which the step
// after an end is whenever a job is left; otherwise it is written at once.
bool dispatchAll(BatchRun* run) {
    std::size_t slotCount = run->slots.size();
    std::vector<int> slotJob(slotCount);
    std::vector<HANDLE> handles(slotCount);
    std::vector<int> busySlot(slotCount);
    run->retries.assign(run->order.size() + 1, 0);
    Dispatch dispatch;
    beginDispatch(&dispatch, run->slots.data(), static_cast<int>(slotCount), static_cast<int>(run->order.size()),
                  slotJob.data(), handles.data(), busySlot.data(), run->retries.data());
    if (run->wideOn) dispatch.wide = &run->wide;
    HANDLE inputs[2];
    int inputKinds[2];
    for (;;) {
        feedShare(run, &dispatch);
        watchNodeInputs(run, &dispatch, inputs, inputKinds);
        run->wide.now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - run->begin).count();
        DWORD wait = endLateJobs(run);
        // Whole lines pass on within this of their writing.
        if (run->output.mode == OUTPUT_LINES) wait = std::min<DWORD>(wait, kLinePassMilliseconds);
        DispatchStep step = nextDispatchStep(&dispatch, wait);
        switch (step.kind) {
        case STEP_START:
            startPosition(run, &dispatch, step.slot, step.job);
            writePendingRow(run);
            break;
        case STEP_ENDED:
            writePendingRow(run);
            recordEnd(run, &dispatch, step.slot, step.job);
            if (!jobLeftToStart(&dispatch)) writePendingRow(run);
            break;
        case STEP_WAITED_OUT:
            passRunningLines(run, dispatch);
            drawStatusLine(&run->status);
            break;
        case STEP_INPUT:
            readNodeInput(run, inputKinds[step.slot]);
            takeClusterHalt(run, &dispatch);
            break;
        case STEP_WAIT_FAILED:
            writePendingRow(run);
            beginMessage(run);
            report::reportFailure(report::lastFailure("WaitForMultipleObjects"));
            endMessage(run);
            stopRunningJobs(&dispatch);
            return false;
        case STEP_DONE:
            writePendingRow(run);
            return true;
        }
    }
}

// The makespan the estimates predict on `slotCount` processors, in whole
// seconds rounded up, unknown estimates taken as the mean of the known ones.
std::int64_t predictedBatchMakespan(const std::vector<BatchJob>& jobs, const std::vector<int>& order, int slotCount) {
    std::int64_t mean = meanKnownEstimate(jobs);
    std::vector<std::int64_t> milliseconds;
    for (int index : order) {
        std::int64_t estimate = jobs[static_cast<std::size_t>(index)].estimate;
        milliseconds.push_back(estimate < 0 ? mean : estimate);
    }
    return predictedMakespan(milliseconds.data(), static_cast<int>(milliseconds.size()), slotCount);
}

// The same for jobs of several processors, as the dispatcher will start
// them: on the chosen sets, with its backfilling.
std::int64_t predictedWideMakespan(const BatchRun& run) {
    std::vector<std::int64_t> durations;
    std::vector<std::int64_t> estimates;
    std::vector<int> widths;
    for (int index : run.order) {
        const BatchJob& job = (*run.jobs)[static_cast<std::size_t>(index)];
        durations.push_back(job.estimate < 0 ? run.meanEstimate : job.estimate);
        estimates.push_back(estimateMilliseconds(job));
        widths.push_back(job.cpus);
    }
    std::vector<PlannedJob> plan(durations.size());
    std::vector<std::vector<int>> sets;
    planWideJobs(durations.data(), estimates.data(), widths.data(), static_cast<int>(durations.size()), run.wide.places,
                 run.wide.backfill, plan.data(), &sets);
    return makespanSeconds(plan.data(), static_cast<int>(plan.size()));
}

void printSummary(BatchRun& run, double makespan) {
    std::sort(run.failedJobs.begin(), run.failedJobs.end());
    std::string failed;
    for (std::size_t i = 0; i < run.failedJobs.size() && i < static_cast<std::size_t>(kNamedFailures); ++i) {
        failed += (i == 0 ? " (" : ", ") + std::to_string(run.failedJobs[i]);
    }
    if (run.failedJobs.size() > static_cast<std::size_t>(kNamedFailures)) failed += ", ...";
    if (!run.failedJobs.empty()) failed += ")";
    if (run.options->retries > 0) {
        long long again = 0;
        for (int tries : run.tries) again += tries > 1 ? tries - 1 : 0;
        failed += ", " + std::to_string(again) + (again == 1 ? " retry" : " retries");
    }
    std::string history;
    if (!run.options->history.empty() || !run.options->learn.empty()) {
        history = ", " + counted(run.historyEstimates, "estimate") + " from history";
    }
    std::string jobs = counted(static_cast<long long>(run.jobs->size()), "job");
    std::string processors = counted(static_cast<long long>(run.slots.size()), "processor");
    std::string halt;
    if (run.halted) {
        long long unstarted = 0;
        for (int tries : run.tries) unstarted += tries == 0 ? 1 : 0;
        halt = "; stopped by --halt " + run.haltMet.text + ": " + counted(unstarted, "job") + " not started";
        if (run.haltMet.when == HALT_NOW) halt += ", " + counted(run.haltEnded, "job") + " ended";
    }
    std::fprintf(stderr, "scheduler-batch: %s run on %s, %d failed%s, makespan %.3f s%s%s\n", jobs.c_str(),
                 processors.c_str(), static_cast<int>(run.failedJobs.size()), failed.c_str(), makespan,
                 history.c_str(), halt.c_str());
    std::fflush(stderr);
}

// Chooses how the jobs' output reaches the tool's streams: as asked, or
// grouped where standard output is a terminal, so that a reader sees each
// job's output whole, and straight through elsewhere, which costs nothing.
bool prepareOutput(BatchRun* run) {
    const BatchOptions& options = *run->options;
    int mode = options.outputMode;
    if (mode < 0) mode = options.resultsFolder.empty() && tools::outputStreamIsConsole() ? OUTPUT_GROUP : OUTPUT_STRAIGHT;
    if (!prepareJobOutput(&run->output, static_cast<OutputMode>(mode), options.tag,
                          static_cast<int>(run->slots.size()))) {
        return false;
    }
    // A node's batch passes what it holds on as records: its standard error
    // carries nothing as it stands.
    run->output.recordToken = run->recordToken;
    // Bytes pass through as the jobs wrote them.
    if (mode != OUTPUT_STRAIGHT) {
        if (int error = tools::makeStandardOutputBinary()) {
            report::reportFailure(report::failureOf("making standard output binary", error));
            return false;
        }
    }
    run->starter.output = &run->output;
    return true;
}

// One slot for each processor of the tool's own set, up to as many as the
// platform runs at once.
bool makeSlots(BatchRun* run) {
    std::vector<int> processors;
    if (!tools::batchProcessors("scheduler-batch", 0, "no job ran", &processors)) return false;
    int count = static_cast<int>(processors.size());
    run->slots.resize(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        ProcessorSlot& slot = run->slots[static_cast<std::size_t>(k)];
        slot.processor = processors[static_cast<std::size_t>(k)];
        slot.affinityMask = slot.processor < 31 ? std::int32_t{1} << slot.processor : 0;
        slot.processInfo = PROCESS_INFORMATION{};
        slot.isFree = 1;
    }
    run->slotJobs.resize(run->slots.size());
    return true;
}

// The processors of each job, refused when more than the set has, and the
// dispatcher's wide choice when a job needs more than one, or when a fed
// share's jobs have more than one by --cpus. With --verbose, a topology
// that could not be read is said.
bool prepareWideJobs(BatchRun* run, const std::string& name) {
    std::string error;
    int available = static_cast<int>(run->slots.size());
    if (!settleJobWidths(run->jobs, run->options->cpus, available, name, &error)) {
        tools::printNamedLines("scheduler-batch", error);
        return false;
    }
    run->wideOn = anyWideJob(*run->jobs) || (run->fed && run->options->cpus > 1);
    if (!run->wideOn) return true;
    std::vector<int> processors;
    for (const ProcessorSlot& slot : run->slots) processors.push_back(slot.processor);
    std::string why;
    std::vector<ProcessorPlace> places = readProcessorTopology(processors, &why);
    if (!why.empty() && run->options->verbose) {
        std::fprintf(stderr, "scheduler-batch: the processors are chosen by number: %s\n", why.c_str());
    }
    beginWideJobs(&run->wide, places, static_cast<int>(run->order.size()));
    run->wide.backfill = run->options->backfill;
    for (std::size_t p = 0; p < run->order.size(); ++p) {
        const BatchJob& job = (*run->jobs)[static_cast<std::size_t>(run->order[p])];
        run->wide.widths[p] = job.cpus;
        run->wide.estimates[p] = estimateMilliseconds(job);
    }
    return true;
}

// Begins the containment --contain asks for, before the first job; false
// when the run must not go on, with `*status` its exit status. A refusal is
// said in one line: the run goes on under the subreaper alone, or, where
// containment is required, ends before any job starts. On Windows the job
// object holds the run with or without --contain, and nothing is said.
bool beginContainment(ContainmentMode mode, Containment* containment, int* status) {
    int error = startContainment(mode, containment);
    if (containment->kind == CONTAINED_NOT && containment->reason[0] != '\0') {
        std::string line = containment->reason;
        if (containment->failedCall != nullptr) {
            line += ": " + report::failureText(report::failureOf(containment->failedCall, containment->error));
        }
        std::fprintf(stderr, "scheduler-batch: %s\n", line.c_str());
        std::fflush(stderr);
    }
    if (error == 0) return true;
    // Refused, nothing was changed: what the user asked for cannot be had
    // here, as a wrong command line. A failure after the namespaces were
    // entered is a failed call.
    *status = containment->refused ? RUN_USAGE_SHOWN : RUN_FAILURE_REPORTED;
    return false;
}

// What the batch has loaded before it changes anything of the process: its
// jobs, with what --resume and --history gave them, and its joblog, held.
struct BatchIntake {
    std::vector<BatchJob> jobs;
    Joblog joblog;
    int historyEstimates = 0;  // how many estimates --history gave
};

// Reads the command line into `options`. False when the run ends here, with
// its exit status in `status`: the answer to --help or --version, or a wrong
// command line said.
bool readRequest(int argc, char** argv, BatchOptions* options, int* status) {
    tools::OptionStep step = readBatchOptions(argc, argv, options);
    if (step == tools::STEP_END) return true;
    if (step == tools::STEP_WRONG) {
        *status = RUN_USAGE_SHOWN;
        return false;
    }
    *status = report::answerOnOutput(batchAnswer(step)) ? 0 : RUN_FAILURE_REPORTED;
    return false;
}

// The token of a node's batch of scheduler-cluster, which makes the batch
// one of its own by the token of its records: null for a batch of its own.
// False, said, when the variable holds no token.
bool readRecordToken(const char** token) {
    *token = std::getenv(kRecordTokenVariable);
    if (*token == nullptr || isRecordToken(*token)) return true;
    std::fprintf(stderr, "scheduler-batch: %s is set, but not to a record token\n", kRecordTokenVariable);
    return false;
}

// Loads the jobs of `source`, a node's batch none (it reads its share as it
// runs, feedShare), holds them against what the run writes, takes the
// joblog for the run, and applies --resume and --history. False with the
// exit status in `status`.
bool loadBatch(const BatchOptions& options, const tools::JobListSource& source, bool fed, BatchIntake* intake,
               int* status) {
    *status = RUN_USAGE_SHOWN;
    if (!fed && !tools::readJobList("scheduler-batch", source, &intake->jobs)) return false;
    if (!refuseOverwrites(options, intake->jobs)) return false;
    // The joblog is the run's from here on: a second run on it is refused
    // before it reads or writes it.
    bool appending = !options.resume.empty() || !options.learn.empty();
    const std::string& joblogPath = !options.resume.empty() ? options.resume
                                    : !options.learn.empty() ? options.learn
                                                             : options.joblog;
    if (!joblogPath.empty()) {
        JoblogHold held = holdJoblog(&intake->joblog, joblogPath, appending);
        if (held != JOBLOG_HELD) {
            *status = held == JOBLOG_REFUSED ? RUN_USAGE_SHOWN : RUN_FAILURE_REPORTED;
            return false;
        }
    }
    int skipped = 0;
    if (!leaveOutEnded(options, intake->joblog, &intake->jobs, &skipped) ||
        !takeHistory(options, intake->joblog, &intake->jobs, &intake->historyEstimates)) {
        closeJoblog(&intake->joblog);
        return false;
    }
    if (!options.resume.empty()) tools::saySkipped("scheduler-batch", skipped, options.resume);
    return true;
}

// Puts the jobs in the policy's order, unknown estimates taken as the mean
// of the known ones, with a count of starts and tries for each.
void orderJobs(BatchRun* run) {
    const std::vector<BatchJob>& jobs = *run->jobs;
    run->meanEstimate = meanKnownEstimate(jobs);
    std::vector<std::int64_t> estimates;
    for (const BatchJob& job : jobs) estimates.push_back(job.estimate < 0 ? run->meanEstimate : job.estimate);
    run->order.resize(jobs.size());
    orderByEstimate(estimates.data(), static_cast<int>(jobs.size()), run->options->scheduleType, run->order.data());
    run->attempts.assign(jobs.size(), 0);
    run->tries.assign(jobs.size(), 0);
}

// Readies `run` for its first job: the slots, a node's channels, the order,
// the jobs' processors, the starter, the output and the joblog. False with
// the exit status in `status`.
bool prepareRun(BatchRun* run, const std::string& listName, int* status) {
    *status = RUN_FAILURE_REPORTED;
    if (!makeSlots(run)) return false;
    if (run->fed && !openNodeChannels(&run->channels, run->recordToken)) return false;
    run->starter.errorOutput = run->channels.errorsWrite;
    orderJobs(run);
    if (!prepareWideJobs(run, listName)) {
        *status = RUN_USAGE_SHOWN;
        return false;
    }
    return prepareJobStarter(&run->starter, *run->options) && prepareOutput(run) && startJoblog(&run->joblog);
}

// Runs every job, under the status line; false when the dispatcher's wait
// failed. `*makespan` receives the seconds the run took.
bool runJobs(BatchRun* run, double* makespan) {
    // Where the jobs write straight on the terminal, a line drawn there
    // would land inside theirs.
    std::int64_t predicted = predictedBatchMakespan(*run->jobs, run->order, static_cast<int>(run->slots.size()));
    if (run->wideOn) predicted = predictedWideMakespan(*run);
    startStatusLine(&run->status, static_cast<int>(run->jobs->size()), predicted,
                    !run->options->quiet && run->output.mode != OUTPUT_STRAIGHT);
    run->begin = Clock::now();
    writeRecord(run, RECORD_BEGIN, JoblogRow());
    bool waited = dispatchAll(run);
    *makespan = secondsSince(run->begin, Clock::now());
    return waited;
}

// Ends the run once no job of it runs any more: its channels, the status
// line, the containment, the output, the joblog and the starter, then the
// summary. Returns the exit status.
int finishRun(BatchRun* run, Containment* containment, bool waited, double makespan) {
    closeNodeChannels(&run->channels);
    endStatusLine(&run->status);
    // No job of the batch runs any more: what they left in the namespace ends
    // with it, and the keeper is reaped.
    if (int error = endContainment(containment)) {
        report::reportFailure(report::failureOf("ending the run's containment", error));
        run->systemFailed = true;
    }

    endJobOutput(&run->output);
    bool logged = closeJoblog(&run->joblog);
    closeJobStarter(&run->starter);
    printSummary(*run, makespan);
    bool clean = waited && logged && !run->systemFailed && run->failedJobs.empty() && !outputFailed();
    return clean ? RUN_ALL_JOBS_ENDED : RUN_FAILURE_REPORTED;
}

}  // namespace

int runBatch(int argc, char** argv) {
    int status = RUN_ALL_JOBS_ENDED;
    BatchOptions options;
    if (!readRequest(argc, argv, &options, &status)) return status;
    const char* token = nullptr;
    if (!readRecordToken(&token)) return RUN_USAGE_SHOWN;
    tools::JobListSource source = jobListSource(options);
    BatchIntake intake;
    if (!loadBatch(options, source, token != nullptr, &intake, &status)) return status;

    if (const char* failed = prepareSchedulerProcess()) {
        report::reportFailure(report::lastFailure(failed));
        return RUN_FAILURE_REPORTED;
    }
    // Containment of every process of the batch begins here, before any
    // child, and ends below, once the last job has ended. An early return or
    // an interrupt in between ends it too: the subreaper's ends (the atexit
    // one of prepareSchedulerProcess and its interrupt handlers) kill and
    // reap the keeper as one of this process's children.
    Containment containment;
    if (!beginContainment(options.contain, &containment, &status)) return status;
    BatchRun run;
    run.joblog = intake.joblog;
    run.options = &options;
    run.jobs = &intake.jobs;
    run.historyEstimates = intake.historyEstimates;
    if (token != nullptr) run.recordToken = token;
    run.fed = token != nullptr;
    if (!prepareRun(&run, token == nullptr ? tools::jobListName(source) : std::string("-"), &status)) return status;
    double makespan = 0;
    bool waited = runJobs(&run, &makespan);
    return finishRun(&run, &containment, waited, makespan);
}

}  // namespace batch
