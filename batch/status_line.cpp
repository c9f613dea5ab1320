/*
 * Formats a batch's progress as one line and keeps it drawn in place on standard error. StatusLine
 * carries the state between calls: startStatusLine sets the clocks and decides whether the line is
 * on, drawStatusLine replaces the previous text, and endStatusLine turns it off. The width last
 * drawn is what lets the old text be blanked, so it is recorded after each change.
 */
#include "batch/status_line.h"

#include <cstdio>

#include "tools/console.h"

namespace batch {

namespace {

constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 24 * kHour;

// M:SS, then H:MM:SS past an hour, then Nd H:MM:SS past a day.
std::string duration(std::int64_t seconds) {
    char text[48];
    long long s = static_cast<long long>(seconds % 60);
    long long minutes = static_cast<long long>(seconds / 60);
    if (seconds < kHour) {
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, s);
    } else if (seconds < kDay) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", minutes / 60, minutes % 60, s);
    } else {
        // `minutes` counts from zero, not from the last hour, hence the remainder: 93784 seconds
        // are 1563 minutes and print as 1d 2:03:04.
        std::snprintf(text, sizeof text, "%lldd %lld:%02lld:%02lld", static_cast<long long>(seconds / kDay),
                      static_cast<long long>(seconds % kDay / kHour), minutes % 60, s);
    }
    return text;
}

}  // namespace

std::string statusLineText(int ended, int jobCount, int failed, std::int64_t elapsed, std::int64_t makespan,
                           const std::tm& end, const std::tm& today, int columns) {
    char clock[48];
    // The day of the year repeats annually, so the year must match too.
    bool sameDay = end.tm_year == today.tm_year && end.tm_yday == today.tm_yday;
    if (sameDay) {
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", end.tm_hour, end.tm_min, end.tm_sec);
    } else {
        std::snprintf(clock, sizeof clock, "%04d-%02d-%02d %02d:%02d:%02d", end.tm_year + 1900, end.tm_mon + 1,
                      end.tm_mday, end.tm_hour, end.tm_min, end.tm_sec);
    }
    std::string text = std::to_string(ended) + "/" + std::to_string(jobCount) + " ended, " +
                       std::to_string(failed) + " failed, " + duration(elapsed) + " of ~" + duration(makespan) +
                       ", ends ~" + clock;
    // Stays one short of the width, so 80 columns hold 79 characters; zero or fewer columns means
    // no cut.
    if (columns > 0 && static_cast<int>(text.size()) >= columns) text.resize(static_cast<std::size_t>(columns - 1));
    return text;
}

void startStatusLine(StatusLine* line, int jobCount, std::int64_t makespan, bool wanted) {
    line->jobCount = jobCount;
    line->makespan = makespan;
    line->since = std::chrono::steady_clock::now();
    line->predictedEnd = std::time(nullptr) + static_cast<std::time_t>(makespan);
    // Order matters: interrupt clearing begins only for a wanted line on a console, and `on`
    // records that it must be ended later.
    line->on = wanted && tools::errorStreamIsConsole() && tools::beginLineClearOnInterrupt() == 0;
    drawStatusLine(line);
}

void replanStatusLine(StatusLine* line, std::int64_t remaining) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - line->since);
    // The makespan counts from the start, so 100 seconds elapsed with 50 remaining make it 150.
    // Nothing is drawn until the next drawStatusLine.
    line->makespan = elapsed.count() + remaining;
    line->predictedEnd = std::time(nullptr) + static_cast<std::time_t>(remaining);
}

void drawStatusLine(StatusLine* line) {
    if (!line->on) return;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - line->since);
    std::tm end = {};
    // localtime may reuse one buffer, so this result is copied before the second call.
    if (std::tm* local = std::localtime(&line->predictedEnd)) end = *local;
    std::time_t now = std::time(nullptr);
    std::tm today = {};
    if (std::tm* local = std::localtime(&now)) today = *local;
    int columns = tools::errorStreamColumns();
    // Passes 0 columns to leave the text whole, as the cut must come after the halt prefix is
    // added.
    std::string text = statusLineText(line->ended, line->jobCount, line->failed, elapsed.count(), line->makespan,
                                      end, today, 0);
    // Which rule stopped the run comes first, so that a narrow line keeps it.
    if (!line->halt.empty()) text = "stopped by --halt " + line->halt + "; " + text;
    if (columns > 0 && static_cast<int>(text.size()) >= columns) text.resize(static_cast<std::size_t>(columns - 1));
    // Blanks by the old width first, since a shorter text would leave the old one's tail showing.
    tools::blankErrorStreamLine(line->shownColumns);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    line->shownColumns = static_cast<int>(text.size());
    tools::setLineToClearOnInterrupt(line->shownColumns);
}

void hideStatusLine(StatusLine* line) {
    if (!line->on || line->shownColumns == 0) return;
    tools::blankErrorStreamLine(line->shownColumns);
    std::fflush(stderr);
    line->shownColumns = 0;
    tools::setLineToClearOnInterrupt(0);
}

void endStatusLine(StatusLine* line) {
    // Hiding comes before `on` is cleared, because hideStatusLine does nothing once the line is
    // off.
    hideStatusLine(line);
    if (line->on) tools::endLineClearOnInterrupt();
    line->on = false;
}

}  // namespace batch
