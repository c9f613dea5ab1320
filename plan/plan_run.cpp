#include "plan/plan_run.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/launch_line.h"
#include "plan/live_view.h"
#include "report/failure.h"
#include "report/standard_output.h"
#include "tools/child.h"

namespace plan {

namespace {

// Borrows everything it points to, so those objects must outlive the following of the output.
// firstLaunch has a meaning only once run->launches is not empty.
struct LineFollower {
    const PolicyPlan* plan;
    const std::int32_t* slotMasks;
    MeasuredRun* run;
    std::chrono::steady_clock::time_point firstLaunch;
    std::FILE* out;  // where the scheduler's output goes on
    LiveView* view;
};

double secondsSince(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Passes one line through, and times it and sets it beside its prediction
// when it is a launch line. The line ends as this system ends its lines, as
// the scheduler's own did.
void followLine(const std::string& line, std::chrono::steady_clock::time_point arrived, LineFollower* follower) {
    // The line goes out and is flushed before it is examined, so that lines that are no launch
    // lines pass too and a reader sees each one without delay.
    writeOutput(follower->out, line.data(), line.size());
    writeOutput(follower->out, "\n", 1);
    flushOutput(follower->out);
    std::int32_t seconds = 0;
    std::int32_t mask = 0;
    if (!readLaunchLine(line.c_str(), &seconds, &mask)) return;
    MeasuredLaunch launch = {seconds, mask, 0.0};
    noteLaunchInView(follower->view, arrived);
    MeasuredRun* run = follower->run;
    // The first launch sets the zero of the clock, so its own time is 0.0. This must come before
    // the push_back below, which ends the emptiness tested here.
    if (run->launches.empty()) follower->firstLaunch = arrived;
    launch.at = secondsSince(follower->firstLaunch, arrived);
    run->launches.push_back(launch);

    std::size_t index = run->launches.size() - 1;
    std::fprintf(stderr, "launch %d of %d at %.3f s", static_cast<int>(index + 1),
                 static_cast<int>(follower->plan->jobs.size()), launch.at);
    // More launch lines than planned jobs may arrive; the extra ones are still timed and recorded,
    // but have no prediction to show.
    if (index < follower->plan->plan.size()) {
        const PlannedJob& planned = follower->plan->plan[index];
        // The mask prints as 0x and four hex digits: mask 4, which is processor 2, shows as
        // 0x0004.
        std::fprintf(stderr, ", predicted at %lld s on %#6.4x", static_cast<long long>(planned.start),
                     static_cast<unsigned>(follower->slotMasks[planned.slot]));
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Splits what arrives into lines; a line's time is that of the read that
// completed it. A carriage return before a line end (Windows) is the line
// end's, not the line's.
bool followOutput(tools::Child* child, LineFollower* follower) {
    std::string pending;
    // On the heap, as every buffer of a kilobyte or more here: a low stack
    // limit holds a few kilobytes in all.
    std::vector<char> buffer(4096);
    for (;;) {
        report::Failure error = awaitOutputInView(follower->view, child);
        std::size_t got = 0;
        if (error.code == 0) error = tools::readChild(child, tools::CHILD_OUTPUT, buffer.data(), buffer.size(), &got);
        if (error.code != 0) {
            endLiveView(follower->view);
            report::reportFailure(error);
            return false;
        }
        auto arrived = std::chrono::steady_clock::now();
        if (got == 0) break;
        pending.append(buffer.data(), got);
        std::size_t begin = 0;
        // The status line makes way for the lines that came, and comes back
        // under them.
        hideLiveView(follower->view);
        for (std::size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
            std::size_t length = end - begin;
            if (length > 0 && pending[end - 1] == '\r') --length;
            followLine(pending.substr(begin, length), arrived, follower);
        }
        showLiveView(follower->view);
        pending.erase(0, begin);
    }
    endLiveView(follower->view);
    // An unfinished last line goes through as it came.
    writeOutput(follower->out, pending.data(), pending.size());
    flushOutput(follower->out);
    MeasuredRun* run = follower->run;
    run->end = run->launches.empty() ? 0.0 : secondsSince(follower->firstLaunch, std::chrono::steady_clock::now());
    return true;
}

}  // namespace

void reportProgramNotRun(const char* what, const char* path) {
    std::fprintf(stderr, "scheduler-plan: the %s it runs is the one in its own folder, never one on PATH: %s\n", what,
                 path);
    std::fflush(stderr);
}

bool runScheduler(const std::int32_t* jobs, int jobCount, const PolicyPlan& plan, const std::int32_t* slotMasks,
                  const RunOutput& output, MeasuredRun* run) {
    *run = MeasuredRun{plan.scheduleType, {}, 0.0, 0, 0};
    std::vector<char> path(4096);
    report::Failure error = tools::findProgramBesideSelf("scheduler", path.data(), path.size());
    if (error.code != 0) {
        report::reportFailure(error);
        return false;
    }
    // The durations go over as numbers, which the scheduler reads back as
    // they were read here, whatever text they came from.
    std::vector<std::string> words = {path.data(), std::to_string(plan.scheduleType)};
    for (int i = 0; i < jobCount; ++i) words.push_back(std::to_string(jobs[i]));
    std::vector<const char*> arguments = tools::argumentsOf(words);

    tools::ChildStart start;
    start.arguments = arguments.data();
    tools::Child child;
    error = tools::startChild(start, &child);
    if (error.code != 0) {
        report::reportFailure(error);
        reportProgramNotRun("scheduler", path.data());
        return false;
    }
    LiveView view;
    startLiveView(&view, output.liveView, jobCount, plan.metrics.makespan);
    LineFollower follower = {&plan, slotMasks, run, {}, output.passThrough, &view};
    bool followed = followOutput(&child, &follower);
    error = tools::finishChild(&child, &run->status, &run->interrupt);
    if (error.code != 0) {
        report::reportFailure(error);
        return false;
    }
    return followed;
}

bool startedAsPlanned(const MeasuredRun& run, const PolicyPlan& plan, const std::int32_t* slotMasks, char* reason,
                      int size) {
    std::size_t count = plan.jobs.size();
    // Stops at the shorter of the two lists, so a missing or extra launch is found only by the
    // count below: 3 matching launches for 5 jobs give "3 launch lines for 5 jobs".
    for (std::size_t i = 0; i < count && i < run.launches.size(); ++i) {
        const MeasuredLaunch& launch = run.launches[i];
        std::int32_t mask = slotMasks[plan.plan[i].slot];
        if (launch.seconds == plan.jobs[i] && launch.mask == mask) continue;
        int written = std::snprintf(reason, static_cast<std::size_t>(size),
                                    "launch %d was %d s on %#6.4x, predicted %d s on %#6.4x", static_cast<int>(i + 1),
                                    static_cast<int>(launch.seconds), static_cast<unsigned>(launch.mask),
                                    static_cast<int>(plan.jobs[i]), static_cast<unsigned>(mask));
        int tie = firstTiedChoice(plan);
        // A tie after the mismatch cannot explain it, so it is left out. snprintf returns the
        // length the whole text needs, so written < size means that it fitted and that the
        // remaining size is positive.
        if (tie >= 0 && static_cast<std::size_t>(tie) <= i && written >= 0 && written < size) {
            std::snprintf(reason + written, static_cast<std::size_t>(size - written),
                          "; launch %d was planned on a tie at %lld s, which the real ends decide", tie + 1,
                          static_cast<long long>(plan.plan[static_cast<std::size_t>(tie)].start));
        }
        return false;
    }
    if (run.launches.size() == count) return true;
    std::snprintf(reason, static_cast<std::size_t>(size), "%d launch lines for %d jobs",
                  static_cast<int>(run.launches.size()), static_cast<int>(count));
    return false;
}

void printRunSummary(const MeasuredRun& run, const PolicyPlan& plan, const std::int32_t* slotMasks) {
    std::fprintf(stderr, "makespan: %.3f s measured, %lld s predicted\n", run.end,
                 static_cast<long long>(plan.metrics.makespan));
    char reason[256];
    if (startedAsPlanned(run, plan, slotMasks, reason, sizeof reason)) {
        std::fprintf(stderr, "every job started on the processor predicted: yes\n");
    } else {
        std::fprintf(stderr, "every job started on the processor predicted: no, %s\n", reason);
    }
    std::fflush(stderr);
}

}  // namespace plan
