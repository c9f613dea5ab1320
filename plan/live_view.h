// The status line of a real run on a terminal: how many jobs have started,
// the time since the first start against the predicted makespan, and the
// clock time the plan says the run ends. It lives on standard error, below
// everything else, and is redrawn in place; every other line is written
// with it out of the way, so that none is held up or mixed with it.
#ifndef PLAN_LIVE_VIEW_H
#define PLAN_LIVE_VIEW_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

#include "tools/child.h"

namespace plan {

struct LiveView {
    bool on;  // shown: asked for, standard error a terminal, interrupts armed to clear it
    int jobCount;
    std::int64_t makespan;  // predicted, in seconds
    int started;            // launch lines so far
    // The first launch line's arrival, from which the makespan counts; the
    // run's start until that line comes.
    std::chrono::steady_clock::time_point since;
    std::time_t predictedEnd;  // `since` on the wall clock plus the makespan
    int shownColumns;          // of the status line on the terminal now; 0 when none is there
};

// The status line for `started` of `jobCount` jobs, `elapsed` of `makespan`
// seconds, ending at `end`, at most `columns` characters long. The end
// names its day when it is not `today`'s.
std::string liveStatusLine(int started, int jobCount, std::int64_t elapsed, std::int64_t makespan,
                           const std::tm& end, const std::tm& today, int columns);

// Turns the view on when `wanted` and standard error is a terminal, and
// draws it.
void startLiveView(LiveView* view, bool wanted, int jobCount, std::int64_t makespan);

// Counts a launch line that arrived at `arrived`; the first one starts the
// clock.
void noteLaunchInView(LiveView* view, std::chrono::steady_clock::time_point arrived);

// Takes the status line off the terminal, so that another line can take its
// place, and puts it back under that line.
void hideLiveView(LiveView* view);
void showLiveView(LiveView* view);

// Waits for the child's output, redrawing the view at every whole second of
// its time meanwhile; returns at once when the view is off. Returns the
// failed wait's error, or no error.
report::Failure awaitOutputInView(LiveView* view, tools::Child* child);

// Takes the status line off for good and leaves the terminal as it found it.
void endLiveView(LiveView* view);

}  // namespace plan

#endif
