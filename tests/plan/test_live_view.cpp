// The status line of a run on a terminal, as text. How it is drawn and
// taken off is checked on a real terminal (live_view_under_tmux.py).
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "plan/live_view.h"

namespace {

using namespace plan;

// The day of the year counts from 0, and in a common year 1 December is day 334, so subtracting
// 333 gives the day of the month: 355 is the 22nd. This holds only for December of a year that is
// not a leap year.
std::tm at(int year, int yearDay, int hour, int minute, int second) {
    std::tm time = {};
    time.tm_year = year - 1900;
    time.tm_yday = yearDay;
    // strftime's %Y-%m-%d reads the month and its day.
    time.tm_mon = 11;
    time.tm_mday = yearDay - 333;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

struct StatusCase {
    const char* name;
    int started;
    int jobCount;
    std::int64_t elapsed;
    std::int64_t makespan;
    std::tm end;
    int columns;
    const char* line;
};

TEST(LiveView, TheStatusLineSaysHowFarTheRunIsAndWhenItEnds) {
    const std::tm today = at(2026, 355, 9, 0, 0);
    // The hours case plans 27 hours and 61 s, shown as 27:01:01, and a full day is 24:00:00, since
    // hours are not turned into days. A late run shows its real elapsed time and keeps the
    // predicted end. The narrow case is cut after exactly 20 characters, in the middle of the
    // sentence.
    const StatusCase cases[] = {
        {"before the first launch", 0, 10, 0, 16, at(2026, 355, 9, 0, 16), 79,
         "0 of 10 jobs started, 0:00 of 0:16 predicted, ends about 09:00:16"},
        {"minutes", 7, 10, 75, 600, at(2026, 355, 9, 10, 0), 79,
         "7 of 10 jobs started, 1:15 of 10:00 predicted, ends about 09:10:00"},
        {"hours", 1, 2, 3599, 3600 * 27 + 61, at(2026, 355, 23, 59, 59), 79,
         "1 of 2 jobs started, 59:59 of 27:01:01 predicted, ends about 23:59:59"},
        {"later than predicted", 3, 3, 20, 16, at(2026, 355, 9, 0, 16), 79,
         "3 of 3 jobs started, 0:20 of 0:16 predicted, ends about 09:00:16"},
        {"an end on another day names it", 1, 4, 5, 86400, at(2026, 356, 9, 0, 0), 100,
         "1 of 4 jobs started, 0:05 of 24:00:00 predicted, ends about 2026-12-23 09:00:00"},
        {"cut to a narrow terminal", 1, 2, 0, 4, at(2026, 355, 9, 0, 4), 20, "1 of 2 jobs started,"},
    };
    for (const StatusCase& c : cases) {
        EXPECT_EQ(liveStatusLine(c.started, c.jobCount, c.elapsed, c.makespan, c.end, today, c.columns), c.line)
            << c.name;
    }
}

}  // namespace
