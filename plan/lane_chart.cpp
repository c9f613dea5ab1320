#include "plan/lane_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "plan/chart_scale.h"
#include "plan/job_colours.h"
#include "plan/seconds_text.h"
#include "plan/svg_text.h"

namespace plan {

namespace {

constexpr double kWidth = 960;
constexpr double kRight = 24;
constexpr double kHeadingHeight = 34;
constexpr double kTitleHeight = 28;
constexpr double kLaneHeight = 20;
constexpr double kLaneGap = 4;
constexpr double kGroupGap = 8;  // more between the lanes of two nodes
constexpr double kPanelGap = 16;
constexpr double kAxisHeight = 40;
constexpr double kLegendRowHeight = 22;
constexpr double kMarkHeight = 5;
// A bar narrower than this does not show as a bar of its own: two of them
// closer than a pixel are drawn as one band.
constexpr double kNarrowest = 2;
// At most 8.5 px a digit in 13 px type, and room on either side.
constexpr double kDigitWidth = 8.5;
constexpr double kLabelRoom = 6;
// How much of a command a tooltip shows: enough to tell jobs apart, and no
// more, so that a chart of a long list stays a size a browser opens.
constexpr std::size_t kShownCommand = 60;
constexpr const char* kFailedFill = "#C00000";
constexpr const char* kBandFill = "#6E6E6E";

struct Layout {
    double left;  // where the lanes begin: room for the longest lane name
    ChartScale scale;
    // Lane k's top from its panel's first lane, and, at the end, the foot
    // of the last lane.
    std::vector<double> laneOffsets;
};

// What a chart holds, for its legend.
struct Seen {
    bool failed = false;
    bool timedOut = false;
    bool bound = false;
    long long banded = 0;  // jobs drawn inside busy bands
    // Each panel's share of them, by the panel's title up to its colon,
    // where more than one panel has bands.
    std::vector<std::pair<std::string, long long>> bandedIn;
};

double panelHeight(const Layout& layout) { return kTitleHeight + layout.laneOffsets.back() + kPanelGap; }

double laneTop(double rowsTop, const Layout& layout, int lane) {
    return rowsTop + layout.laneOffsets[static_cast<std::size_t>(lane)];
}

double lanesBottom(double rowsTop, const Layout& layout) { return rowsTop + layout.laneOffsets.back(); }

// A time of `panel` as every text of scheduler-plan writes it.
std::string timeText(double seconds, const LanePanel& panel) {
    return panel.wholeSeconds ? secondsText(std::llround(seconds), 1, true) : secondsText(seconds);
}

std::string cutShort(const std::string& command) {
    return command.size() <= kShownCommand ? command : command.substr(0, kShownCommand - 3) + "...";
}

void drawLanes(std::string* out, const LaneChart& chart, double rowsTop, const Layout& layout) {
    const ChartScale& scale = layout.scale;
    double width = scale.axisEnd * scale.pixelsPerSecond;
    for (std::size_t lane = 0; lane < chart.lanes.size(); ++lane) {
        double y = laneTop(rowsTop, layout, static_cast<int>(lane));
        appendFormatted(out, "<text class=\"lane\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"14\">",
                        layout.left - 8, y + 15);
        *out += xmlText(chart.lanes[lane]) + "</text>\n";
        appendFormatted(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#F0F0F0\"/>\n",
                        layout.left, y, width, kLaneHeight);
    }
    double bottom = lanesBottom(rowsTop, layout);
    for (double t = scale.step; t <= scale.axisEnd + scale.step / 2; t += scale.step) {
        double x = layout.left + t * scale.pixelsPerSecond;
        appendFormatted(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#CCCCCC\"/>\n", x,
                        rowsTop, x, bottom);
    }
}

// A failed job's strip along its bar's foot; a timed-out one's bar hatched
// as well, with a black strip.
// `edged`: a white edge parts the strip from its bar's own colour; inside a
// band, whose grey it stands out from, a strip has none, so that a thin one
// is not all edge.
void drawMark(std::string* out, const LaneBar& bar, double x, double width, double y, bool edged) {
    if (bar.mark == BAR_ENDED_WELL) return;
    if (bar.mark == BAR_TIMED_OUT) {
        appendFormatted(out,
                        "<rect class=\"mark timed-out\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                        "fill=\"url(#timed-out-hatch)\"/>\n",
                        x, y, width, kLaneHeight);
    }
    appendFormatted(out, "<rect class=\"mark %s\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"%s/>\n",
                    bar.mark == BAR_TIMED_OUT ? "timed-out" : "failed", x, y + kLaneHeight - kMarkHeight, width,
                    kMarkHeight, bar.mark == BAR_TIMED_OUT ? "#000000" : kFailedFill,
                    edged ? " stroke=\"#FFFFFF\" stroke-width=\"0.5\"" : "");
}

void drawBar(std::string* out, const LanePanel& panel, const LaneBar& bar, BarNumber barNumber, double rowsTop,
             const Layout& layout) {
    double x = layout.left + bar.start * layout.scale.pixelsPerSecond;
    // A job that takes no time still gets a sliver, so that every job shows.
    double width = std::max((bar.end - bar.start) * layout.scale.pixelsPerSecond, kNarrowest);
    double y = laneTop(rowsTop, layout, bar.lane);
    JobColour colour = jobColour(bar.colour != 0 ? bar.colour : bar.number);
    // A white edge parts a bar from its neighbours; a sliver has none, so
    // that it is not all edge.
    appendFormatted(out,
                    "<rect class=\"job\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"%s><title>",
                    x, y, width, kLaneHeight, colour.fill, width > kNarrowest ? " stroke=\"#FFFFFF\"" : "");
    if (barNumber == BAR_NUMBER_IS_DURATION) {
        appendFormatted(out, "%d s job", bar.number);
    } else {
        appendFormatted(out, "job %d", bar.number);
        if (bar.command != nullptr) *out += ": " + xmlText(cutShort(*bar.command));
        *out += ", " + timeText(bar.end - bar.start, panel) + " s";
    }
    *out += ", " + timeText(bar.start, panel) + " s to " + timeText(bar.end, panel) + " s";
    if (bar.mark != BAR_ENDED_WELL) *out += bar.mark == BAR_TIMED_OUT ? ", timed out" : ", failed";
    *out += "</title></rect>\n";
    drawMark(out, bar, x, width, y, true);
    char label[16];
    int digits = std::snprintf(label, sizeof label, "%d", bar.number);
    if (width < digits * kDigitWidth + kLabelRoom) return;
    appendFormatted(out,
                    "<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"13\" "
                    "fill=\"%s\">%s</text>\n",
                    x + width / 2, y + 14, colour.ink, label);
}

// Bars first.. last of one lane, each narrower than a pixel and less than a
// pixel from the one before, as one band.
void drawBand(std::string* out, const LanePanel& panel, const std::vector<std::size_t>& order, std::size_t first,
              std::size_t last, double rowsTop, const Layout& layout, Seen* seen) {
    const LaneBar& begin = panel.bars[order[first]];
    double end = begin.end;
    for (std::size_t k = first; k <= last; ++k) end = std::max(end, panel.bars[order[k]].end);
    double x = layout.left + begin.start * layout.scale.pixelsPerSecond;
    double width = std::max((end - begin.start) * layout.scale.pixelsPerSecond, kNarrowest);
    double y = laneTop(rowsTop, layout, begin.lane);
    long long count = static_cast<long long>(last - first + 1);
    appendFormatted(out,
                    "<rect class=\"busy\" data-jobs=\"%lld\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
                    "fill=\"%s\"><title>%lld jobs too short to draw apart, ",
                    count, x, y, width, kLaneHeight, kBandFill, count);
    *out += timeText(begin.start, panel) + " s to " + timeText(end, panel) + " s</title></rect>\n";
    seen->banded += count;
    // A failed job stays in sight inside its band.
    for (std::size_t k = first; k <= last; ++k) {
        const LaneBar& bar = panel.bars[order[k]];
        double at = layout.left + bar.start * layout.scale.pixelsPerSecond;
        drawMark(out, bar, at, std::max((bar.end - bar.start) * layout.scale.pixelsPerSecond, kNarrowest), y, false);
    }
}

void drawBars(std::string* out, const LanePanel& panel, BarNumber barNumber, double rowsTop, const Layout& layout,
              Seen* seen) {
    std::vector<std::size_t> order(panel.bars.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const LaneBar& first = panel.bars[a];
        const LaneBar& second = panel.bars[b];
        if (first.lane != second.lane) return first.lane < second.lane;
        if (first.start != second.start) return first.start < second.start;
        // A job that takes no time comes after one that starts with it, so
        // that it is drawn on top, where its neighbour cannot hide it.
        bool firstTakesNone = first.end <= first.start;
        if (firstTakesNone != (second.end <= second.start)) return !firstTakesNone;
        return a < b;
    });
    double pixels = layout.scale.pixelsPerSecond;
    for (std::size_t i = 0; i < order.size();) {
        const LaneBar& bar = panel.bars[order[i]];
        seen->failed = seen->failed || bar.mark == BAR_FAILED;
        seen->timedOut = seen->timedOut || bar.mark == BAR_TIMED_OUT;
        // The narrow bars that follow, each starting within a pixel of
        // where the one before it is drawn to end.
        std::size_t last = i;
        if ((bar.end - bar.start) * pixels < kNarrowest) {
            double drawnTo = bar.start * pixels + kNarrowest;
            while (last + 1 < order.size()) {
                const LaneBar& next = panel.bars[order[last + 1]];
                if (next.lane != bar.lane || (next.end - next.start) * pixels >= kNarrowest ||
                    next.start * pixels > drawnTo + 1) {
                    break;
                }
                seen->failed = seen->failed || next.mark == BAR_FAILED;
                seen->timedOut = seen->timedOut || next.mark == BAR_TIMED_OUT;
                drawnTo = std::max(drawnTo, next.start * pixels + kNarrowest);
                ++last;
            }
        }
        if (last == i) {
            drawBar(out, panel, bar, barNumber, rowsTop, layout);
        } else {
            drawBand(out, panel, order, i, last, rowsTop, layout, seen);
        }
        i = last + 1;
    }
}

void drawLines(std::string* out, const LanePanel& panel, double rowsTop, double bottom, const Layout& layout,
               Seen* seen) {
    double x = layout.left + panel.makespan * layout.scale.pixelsPerSecond;
    appendFormatted(out,
                    "<line class=\"makespan\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\" "
                    "stroke-width=\"2\" stroke-dasharray=\"6 4\"><title>makespan: ",
                    x, rowsTop - 4, x, bottom + 4);
    *out += timeText(panel.makespan, panel) + " s</title></line>\n";
    if (panel.lowerBound < 0) return;
    seen->bound = true;
    double boundX = layout.left + panel.lowerBound * layout.scale.pixelsPerSecond;
    appendFormatted(out,
                    "<line class=\"bound\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#CC0000\" "
                    "stroke-width=\"2\" stroke-dasharray=\"2 3\"><title>lower bound: ",
                    boundX, rowsTop - 4, boundX, bottom + 4);
    *out += timeText(panel.lowerBound, panel) + " s</title></line>\n";
}

void drawPanel(std::string* out, const LaneChart& chart, const LanePanel& panel, double top, const Layout& layout,
               Seen* seen) {
    *out += "<g class=\"panel\" id=\"" + xmlText(panel.id) + "\">\n";
    appendFormatted(out, "<text class=\"title\" x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">", layout.left, top + 19);
    *out += xmlText(panel.title) + "</text>\n";
    double rowsTop = top + kTitleHeight;
    drawLanes(out, chart, rowsTop, layout);
    long long bandedBefore = seen->banded;
    drawBars(out, panel, chart.barNumber, rowsTop, layout, seen);
    if (seen->banded > bandedBefore) {
        seen->bandedIn.emplace_back(panel.title.substr(0, panel.title.find(':')), seen->banded - bandedBefore);
    }
    double bottom = lanesBottom(rowsTop, layout);
    drawLines(out, panel, rowsTop, bottom, layout, seen);
    *out += "</g>\n";
}

void drawAxis(std::string* out, double top, const Layout& layout) {
    const ChartScale& scale = layout.scale;
    double right = layout.left + scale.axisEnd * scale.pixelsPerSecond;
    appendFormatted(out, "<g class=\"axis\">\n<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\"/>\n",
                    layout.left, top, right, top);
    for (double t = 0; t <= scale.axisEnd + scale.step / 2; t += scale.step) {
        double x = layout.left + t * scale.pixelsPerSecond;
        appendFormatted(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\"/>\n", x, top, x,
                        top + 6);
        // The last label ends at its tick where, centred, it would run off
        // the chart.
        bool last = t + scale.step / 2 > scale.axisEnd;
        const char* anchor = last && lastLabelEndsAtTick(t, kRight) ? "end" : "middle";
        appendFormatted(out, "<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">%.0f s</text>\n", x,
                        top + 24, anchor, t);
    }
    *out += "</g>\n";
}

// The rows of the bands: one, and below it a row for each panel's count
// where more than one panel has bands, so that no row outgrows the chart.
int bandRows(const Seen& seen) {
    if (seen.banded == 0) return 0;
    return seen.bandedIn.size() == 1 ? 1 : 1 + static_cast<int>(seen.bandedIn.size());
}

int legendRows(const Seen& seen) {
    return 2 + (seen.failed ? 1 : 0) + (seen.timedOut ? 1 : 0) + (seen.bound ? 1 : 0) + bandRows(seen);
}

// One row of the legend: its swatch, drawn by the caller at (x, y), and its words.
void legendWords(std::string* out, double x, double y, const std::string& words) {
    appendFormatted(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"14\">", x + 48, y + 14);
    *out += xmlText(words) + "</text>\n";
}

// Each row of the legend takes the row at `y` and returns where the next
// one goes.
double legendOfBars(std::string* out, double x, double y, BarNumber barNumber) {
    for (int k = 0; k < 3; ++k) {
        JobColour colour = jobColour(k + 1);
        appendFormatted(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"12\" height=\"16\" fill=\"%s\"/>\n", x + 12 * k, y,
                        colour.fill);
    }
    legendWords(out, x, y,
                barNumber == BAR_NUMBER_IS_DURATION
                    ? "a job from its start to its end, in its duration's colour, with its duration where it fits"
                    : "a job from its start to its end, in its number's colour, with its number where it fits");
    return y + kLegendRowHeight;
}

double legendOfMarks(std::string* out, double x, double y, const Seen& seen) {
    if (seen.failed) {
        appendFormatted(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"36\" height=\"16\" fill=\"#BBBBBB\"/>\n", x, y);
        appendFormatted(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"36\" height=\"%.0f\" fill=\"%s\"/>\n", x,
                        y + 16 - kMarkHeight, kMarkHeight, kFailedFill);
        legendWords(out, x, y, "failed: an exit status other than 0, a signal, or no start");
        y += kLegendRowHeight;
    }
    if (seen.timedOut) {
        appendFormatted(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"36\" height=\"16\" fill=\"#BBBBBB\"/>\n", x, y);
        appendFormatted(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"36\" height=\"16\" fill=\"url(#timed-out-hatch)\"/>\n",
                        x, y);
        appendFormatted(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"36\" height=\"%.0f\" fill=\"#000000\"/>\n", x,
                        y + 16 - kMarkHeight, kMarkHeight);
        legendWords(out, x, y, "timed out, and ended for it");
        y += kLegendRowHeight;
    }
    return y;
}

// How many jobs the bands hold, and where more than one panel has them,
// how many in each.
double legendOfBands(std::string* out, double x, double y, const Seen& seen) {
    if (seen.banded == 0) return y;
    appendFormatted(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"36\" height=\"16\" fill=\"%s\"/>\n", x, y, kBandFill);
    std::string words;
    if (seen.bandedIn.size() == 1) {
        appendFormatted(&words, "busy band: %lld jobs too short to draw apart, merged in their lanes", seen.banded);
        legendWords(out, x, y, words);
        return y + kLegendRowHeight;
    }
    legendWords(out, x, y, "busy band: jobs too short to draw apart, merged in their lanes:");
    for (const std::pair<std::string, long long>& panel : seen.bandedIn) {
        y += kLegendRowHeight;
        words.clear();
        appendFormatted(&words, "%lld in ", panel.second);
        legendWords(out, x + 16, y, words + panel.first);
    }
    return y + kLegendRowHeight;
}

double legendOfLines(std::string* out, double x, double y, const Seen& seen) {
    appendFormatted(out,
                    "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\" stroke-width=\"2\" "
                    "stroke-dasharray=\"6 4\"/>\n",
                    x, y + 8, x + 36, y + 8);
    legendWords(out, x, y, "makespan: where the panel's last job ends");
    y += kLegendRowHeight;
    if (!seen.bound) return y;
    appendFormatted(out,
                    "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#CC0000\" stroke-width=\"2\" "
                    "stroke-dasharray=\"2 3\"/>\n",
                    x, y + 8, x + 36, y + 8);
    legendWords(out, x, y, "lower bound: no schedule of these jobs on these lanes ends sooner");
    return y + kLegendRowHeight;
}

void drawLegend(std::string* out, double top, BarNumber barNumber, const Seen& seen) {
    *out += "<g class=\"legend\">\n";
    const double x = 12;
    double y = legendOfBars(out, x, top, barNumber);
    y = legendOfMarks(out, x, y, seen);
    y = legendOfBands(out, x, y, seen);
    legendOfLines(out, x, y, seen);
    *out += "</g>\n";
}

Layout layoutFor(const LaneChart& chart) {
    std::size_t longest = 0;
    for (const std::string& lane : chart.lanes) longest = std::max(longest, lane.size());
    double left = std::min(std::max(72.0, 16 + 8.0 * static_cast<double>(longest)), 280.0);
    double span = 0;
    for (const LanePanel& panel : chart.panels) {
        span = std::max(span, std::max(panel.makespan, panel.lowerBound));
        for (const LaneBar& bar : panel.bars) span = std::max(span, bar.end);
    }
    Layout layout = {left, scaleFor(span, kWidth - left - kRight, kRight), {}};
    double offset = 0;
    for (std::size_t lane = 0; lane < chart.lanes.size(); ++lane) {
        bool opens = lane > 0 && lane < chart.groups.size() && chart.groups[lane] != chart.groups[lane - 1];
        if (opens) offset += kGroupGap;
        layout.laneOffsets.push_back(offset);
        offset += kLaneHeight + kLaneGap;
    }
    layout.laneOffsets.push_back(chart.lanes.empty() ? 0 : offset - kLaneGap);
    return layout;
}

}  // namespace

std::string laneChart(const LaneChart& chart) {
    Layout layout = layoutFor(chart);
    std::string body;
    Seen seen;
    double top = chart.heading.empty() ? 8 : kHeadingHeight;
    for (const LanePanel& panel : chart.panels) {
        drawPanel(&body, chart, panel, top, layout, &seen);
        top += panelHeight(layout);
    }
    top -= kPanelGap;
    drawAxis(&body, top, layout);
    drawLegend(&body, top + kAxisHeight, chart.barNumber, seen);
    double height = top + kAxisHeight + legendRows(seen) * kLegendRowHeight + 8;

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    appendFormatted(&out,
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                    "font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\" font-size=\"16\">\n",
                    kWidth, height, kWidth, height);
    out += "<defs><pattern id=\"timed-out-hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
           "patternTransform=\"rotate(45)\"><rect width=\"2\" height=\"6\" fill=\"#000000\" "
           "fill-opacity=\"0.55\"/></pattern></defs>\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    if (!chart.heading.empty()) {
        out += "<text class=\"heading\" x=\"12\" y=\"24\" font-size=\"18\" font-weight=\"bold\">" +
               xmlText(chart.heading) + "</text>\n";
    }
    out += body;
    out += "</svg>\n";
    return out;
}

}  // namespace plan
