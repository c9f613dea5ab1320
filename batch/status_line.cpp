#include "batch/status_line.h"

#include <cstdio>

#include "tools/console.h"

namespace batch {

namespace {

std::string minutesAndSeconds(std::int64_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

std::string statusLineText(int ended, int jobCount, int failed, std::int64_t elapsed, std::int64_t makespan,
                           const std::tm& end, int columns) {
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", end.tm_hour, end.tm_min, end.tm_sec);
    std::string text = std::to_string(ended) + "/" + std::to_string(jobCount) + " ended, " +
                       std::to_string(failed) + " failed, " + minutesAndSeconds(elapsed) + " of ~" +
                       minutesAndSeconds(makespan) + ", ends ~" + clock;
    if (columns > 0 && static_cast<int>(text.size()) >= columns) text.resize(static_cast<std::size_t>(columns - 1));
    return text;
}

void startStatusLine(StatusLine* line, int jobCount, std::int64_t makespan, bool wanted) {
    line->jobCount = jobCount;
    line->makespan = makespan;
    line->since = std::chrono::steady_clock::now();
    line->predictedEnd = std::time(nullptr) + static_cast<std::time_t>(makespan);
    line->on = wanted && tools::errorStreamIsConsole() && tools::beginLineClearOnInterrupt() == 0;
    drawStatusLine(line);
}

void drawStatusLine(StatusLine* line) {
    if (!line->on) return;
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - line->since);
    std::tm end = {};
    if (std::tm* local = std::localtime(&line->predictedEnd)) end = *local;
    int columns = tools::errorStreamColumns();
    std::string text = statusLineText(line->ended, line->jobCount, line->failed, elapsed.count(), line->makespan,
                                      end, 0);
    // Which rule stopped the run comes first, so that a narrow line keeps it.
    if (!line->halt.empty()) text = "stopped by --halt " + line->halt + "; " + text;
    if (columns > 0 && static_cast<int>(text.size()) >= columns) text.resize(static_cast<std::size_t>(columns - 1));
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
    hideStatusLine(line);
    if (line->on) tools::endLineClearOnInterrupt();
    line->on = false;
}

}  // namespace batch
