// The live status line on a terminal, as scheduler-plan --run keeps one: the
// jobs ended of all, the failures, the time since the batch began against
// the makespan its estimates predict, and the clock time they predict it
// ends. It lives on standard error below every other line, redrawn in place,
// and is taken out of the way for each line written there.
#ifndef BATCH_STATUS_LINE_H
#define BATCH_STATUS_LINE_H

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace batch {

struct StatusLine {
    bool on = false;  // standard error is a terminal, and interrupts are armed to clear the line
    int jobCount = 0;
    int ended = 0;
    int failed = 0;
    std::int64_t makespan = 0;  // predicted, in seconds
    std::chrono::steady_clock::time_point since;
    std::time_t predictedEnd = 0;
    std::string halt;  // the --halt rule that stopped the run; empty while none has
    int shownColumns = 0;  // of the line on the terminal now; 0 when none is there
};

// The line's text, at most `columns` characters long. Durations beyond an
// hour have their hours, beyond a day their days; the end has its date
// when it is not on the day of `today`.
std::string statusLineText(int ended, int jobCount, int failed, std::int64_t elapsed, std::int64_t makespan,
                           const std::tm& end, const std::tm& today, int columns);

// Turns the line on when it is `wanted` and standard error is a terminal,
// and draws it.
void startStatusLine(StatusLine* line, int jobCount, std::int64_t makespan, bool wanted);

// Predicts the end again: `remaining` seconds from now.
void replanStatusLine(StatusLine* line, std::int64_t remaining);

void drawStatusLine(StatusLine* line);
void hideStatusLine(StatusLine* line);

// Takes the line off for good.
void endStatusLine(StatusLine* line);

}  // namespace batch

#endif
