#include "plan/live_view.h"

#include <cinttypes>
#include <cstdio>

#include "tools/console.h"
#include "tools/child_output_wait.h"

namespace plan {

namespace {

using Clock = std::chrono::steady_clock;

// "m:ss" under an hour, "h:mm:ss" from an hour on.
std::string clockDuration(std::int64_t seconds) {
    char text[48];
    if (seconds < 0) seconds = 0;
    if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", seconds / 3600,
                      static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    }
    return text;
}

constexpr int kEchoRoom = 3;

std::int64_t wholeSecondsSince(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count();
}

// The status line as it stands now, fitted to the terminal's width less
// three columns. A line that filled the last column would leave the cursor
// waiting to wrap, and a carriage return would then not bring it back to the
// line's start on every terminal; and the terminal's echo of a Ctrl+C ("^C")
// after the line must fit on its row too, or it would wrap the line onto a
// row that blanking the cursor's row does not reach.
std::string currentStatus(const LiveView& view) {
    std::time_t now = std::time(nullptr);
    std::tm today = {};
    std::tm end = {};
    // localtime's result is overwritten by its next call: copied at once.
    if (const std::tm* local = std::localtime(&now)) today = *local;
    if (const std::tm* local = std::localtime(&view.predictedEnd)) end = *local;
    int columns = tools::errorStreamColumns();
    return liveStatusLine(view.started, view.jobCount, wholeSecondsSince(view.since), view.makespan, end, today,
                          columns > kEchoRoom ? columns - kEchoRoom : 77);
}

}  // namespace

std::string liveStatusLine(int started, int jobCount, std::int64_t elapsed, std::int64_t makespan,
                           const std::tm& end, const std::tm& today, int columns) {
    char endText[32];
    bool sameDay = end.tm_year == today.tm_year && end.tm_yday == today.tm_yday;
    if (std::strftime(endText, sizeof endText, sameDay ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &end) == 0) {
        endText[0] = '\0';
    }
    char line[160];
    std::snprintf(line, sizeof line, "%d of %d jobs started, %s of %s predicted, ends about %s", started, jobCount,
                  clockDuration(elapsed).c_str(), clockDuration(makespan).c_str(), endText);
    std::string status = line;
    if (columns >= 0 && status.size() > static_cast<std::size_t>(columns)) {
        status.resize(static_cast<std::size_t>(columns));
    }
    return status;
}

void startLiveView(LiveView* view, bool wanted, int jobCount, std::int64_t makespan) {
    *view = LiveView{false, jobCount, makespan, 0, Clock::now(), 0, 0};
    view->predictedEnd = std::time(nullptr) + static_cast<std::time_t>(makespan);
    // Without the interrupts armed, a Ctrl+C would leave the line behind;
    // the run is then better off without it.
    if (!wanted || !tools::errorStreamIsConsole() || tools::beginLineClearOnInterrupt() != 0) return;
    view->on = true;
    showLiveView(view);
}

void noteLaunchInView(LiveView* view, Clock::time_point arrived) {
    if (!view->on) return;
    if (view->started == 0) {
        view->since = arrived;
        auto wallArrival = std::chrono::system_clock::now() - (Clock::now() - arrived);
        view->predictedEnd = std::chrono::system_clock::to_time_t(
                                 std::chrono::time_point_cast<std::chrono::system_clock::duration>(wallArrival)) +
                             static_cast<std::time_t>(view->makespan);
    }
    ++view->started;
}

void hideLiveView(LiveView* view) {
    if (!view->on || view->shownColumns == 0) return;
    tools::blankErrorStreamLine(view->shownColumns);
    // Only once the line is blank: an interrupt before that blanks it again,
    // which does no harm.
    tools::setLineToClearOnInterrupt(0);
    view->shownColumns = 0;
}

void showLiveView(LiveView* view) {
    if (!view->on) return;
    if (view->shownColumns > 0) tools::blankErrorStreamLine(view->shownColumns);
    std::string status = currentStatus(*view);
    int columns = static_cast<int>(status.size());
    // Before the line is there: an interrupt before then blanks a line that
    // has no status yet, which does no harm.
    tools::setLineToClearOnInterrupt(columns > view->shownColumns ? columns : view->shownColumns);
    std::fwrite(status.data(), 1, status.size(), stderr);
    std::fflush(stderr);
    tools::setLineToClearOnInterrupt(columns);
    view->shownColumns = columns;
}

report::Failure awaitOutputInView(LiveView* view, tools::Child* child) {
    while (view->on) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - view->since).count();
        int untilNextSecond = static_cast<int>(1000 - elapsed % 1000);
        bool ready = false;
        report::Failure error = tools::waitForChildOutput(child, untilNextSecond, &ready);
        if (error.code != 0 || ready) return error;
        showLiveView(view);
    }
    return report::Failure{};
}

void endLiveView(LiveView* view) {
    if (!view->on) return;
    hideLiveView(view);
    tools::endLineClearOnInterrupt();
    view->on = false;
}

}  // namespace plan
