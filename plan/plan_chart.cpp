#include "plan/plan_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/command_line.h"
#include "plan/chart_palette.h"
#include "plan/chart_scale.h"
#include "plan/svg_text.h"

namespace plan {

namespace {

// Sizes in pixels, chosen so that the smallest text (16 px) still reads at
// 8 px when the chart is shown at half its size.
constexpr double kWidth = 720;
constexpr double kLeft = 92;   // room for a slot's mask
constexpr double kRight = 24;
constexpr double kHeadingHeight = 44;
constexpr double kTitleHeight = 30;
constexpr double kRowHeight = 30;
constexpr double kRowGap = 6;
constexpr double kPanelGap = 16;
constexpr double kAxisHeight = 44;


struct Bar {
    int slot;
    double start;
    double end;
    std::int32_t seconds;
};

// Every duration's colour: the distinct durations in ascending order take the
// palette's colours in turn, so a job has the same colour in every panel.
// Up to the palette's size each duration has a colour of its own; beyond it
// colours are shared, and then every bar carries its duration and a legend
// says which durations share each colour.
int colourOf(std::int32_t seconds, const std::vector<std::int32_t>& distinct) {
    auto at = std::lower_bound(distinct.begin(), distinct.end(), seconds);
    return static_cast<int>(at - distinct.begin()) % kColourCount;
}

bool coloursShared(const std::vector<std::int32_t>& distinct) { return distinct.size() > kColourCount; }

constexpr double kLegendRowHeight = 24;
constexpr int kLegendColumns = 2;
constexpr int kLegendMostPerColour = 5;

double legendHeight(const std::vector<std::int32_t>& distinct) {
    if (!coloursShared(distinct)) return 0;
    return kLegendRowHeight * ((kColourCount + kLegendColumns - 1) / kLegendColumns) + 8;
}

// Each colour's swatch and the durations that wear it, the first few of them.
void drawLegend(std::string* out, double top, const std::vector<std::int32_t>& distinct) {
    if (!coloursShared(distinct)) return;
    appendFormatted(out, "<g class=\"legend\">\n");
    double columnWidth = (kWidth - 24) / kLegendColumns;
    for (int colour = 0; colour < kColourCount; ++colour) {
        double x = 12 + (colour % kLegendColumns) * columnWidth;
        double y = top + (colour / kLegendColumns) * kLegendRowHeight;
        std::string text;
        int shown = 0;
        for (std::size_t i = static_cast<std::size_t>(colour); i < distinct.size(); i += kColourCount) {
            if (shown == kLegendMostPerColour) {
                text += ", ...";
                break;
            }
            appendFormatted(&text, "%s%d", shown == 0 ? "" : ", ", static_cast<int>(distinct[i]));
            ++shown;
        }
        appendFormatted(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"16\" height=\"16\" fill=\"%s\"/>\n", x, y, kFills[colour]);
        appendFormatted(out, "<text x=\"%.1f\" y=\"%.1f\">%s s</text>\n", x + 24, y + 14, text.c_str());
    }
    appendFormatted(out, "</g>\n");
}

constexpr double kLineLegendHeight = 2 * kLegendRowHeight + 4;

// What the dashed and the dotted lines of every panel stand for.
void drawLineLegend(std::string* out, double top) {
    appendFormatted(out, "<g class=\"line-legend\">\n");
    appendFormatted(out,
                    "<line x1=\"12\" y1=\"%.1f\" x2=\"48\" y2=\"%.1f\" stroke=\"#000000\" stroke-width=\"2\" "
                    "stroke-dasharray=\"6 4\"/>\n",
                    top + 8, top + 8);
    appendFormatted(out, "<text x=\"60\" y=\"%.1f\" font-size=\"14\">makespan: where the panel's last job ends</text>\n",
                    top + 13);
    appendFormatted(out,
                    "<line x1=\"12\" y1=\"%.1f\" x2=\"48\" y2=\"%.1f\" stroke=\"#CC0000\" stroke-width=\"2\" "
                    "stroke-dasharray=\"2 3\"/>\n",
                    top + kLegendRowHeight + 8, top + kLegendRowHeight + 8);
    appendFormatted(out,
                    "<text x=\"60\" y=\"%.1f\" font-size=\"14\">lower bound: no plan of these durations on these "
                    "processors ends sooner</text>\n",
                    top + kLegendRowHeight + 13);
    appendFormatted(out, "</g>\n");
}

void drawSlotRows(std::string* out, double top, const std::int32_t* slotMasks, int slotCount, const ChartScale& scale) {
    double width = scale.axisEnd * scale.pixelsPerSecond;
    for (int slot = 0; slot < slotCount; ++slot) {
        double y = top + slot * (kRowHeight + kRowGap);
        appendFormatted(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-family=\"monospace\">%#6.4x</text>\n",
               kLeft - 10, y + kRowHeight * 0.68, static_cast<unsigned>(slotMasks[slot]));
        appendFormatted(out, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#EEEEEE\"/>\n", kLeft, y,
               width, kRowHeight);
    }
    double bottom = top + slotCount * (kRowHeight + kRowGap) - kRowGap;
    for (double t = 0; t <= scale.axisEnd + scale.step / 2; t += scale.step) {
        double x = kLeft + t * scale.pixelsPerSecond;
        appendFormatted(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#BBBBBB\"/>\n", x, top, x,
               bottom);
    }
}

void drawBar(std::string* out, const Bar& bar, double top, const ChartScale& scale,
             const std::vector<std::int32_t>& distinct) {
    int colour = colourOf(bar.seconds, distinct);
    double x = kLeft + bar.start * scale.pixelsPerSecond;
    // A job that takes no time still gets a sliver, so that every job shows.
    double width = std::max((bar.end - bar.start) * scale.pixelsPerSecond, 3.0);
    double y = top + bar.slot * (kRowHeight + kRowGap);
    appendFormatted(out,
           "<rect class=\"job\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\" stroke=\"#FFFFFF\" "
           "stroke-width=\"1.5\"><title>%d s job, %.2f s to %.2f s</title></rect>\n",
           x, y, width, kRowHeight, kFills[colour], static_cast<int>(bar.seconds), bar.start, bar.end);
    char label[16];
    int digits = std::snprintf(label, sizeof label, "%d", static_cast<int>(bar.seconds));
    // About 10 px a digit in bold 16 px type, with room on either side. Where
    // colours are shared the duration is what tells bars apart: a narrow bar
    // then carries it in small type all the same.
    if (width >= digits * 10.0 + 6) {
        appendFormatted(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-weight=\"bold\" fill=\"%s\">%s</text>\n",
               x + width / 2, y + kRowHeight * 0.68, kInks[colour], label);
    } else if (coloursShared(distinct)) {
        appendFormatted(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"11\" fill=\"%s\">%s</text>\n",
               x + width / 2, y + kRowHeight * 0.62, kInks[colour], label);
    }
}

// One panel: its title, its slots' rows, its bars and a dashed line where the last
// job ends. Returns the height it took.
// `id` names the panel for whoever reads the chart back: planned-T or
// measured-T for schedule type T.
// The lower bound, where it is given (not negative), is a dotted line of its
// own beside the makespan's dashed one.
double drawPanel(std::string* out, double top, const char* id, const char* title, const std::vector<Bar>& bars,
                 double makespan, double lowerBound, const std::int32_t* slotMasks, int slotCount,
                 const ChartScale& scale, const std::vector<std::int32_t>& distinct) {
    appendFormatted(out, "<g class=\"panel\" id=\"%s\">\n", id);
    appendFormatted(out, "<text x=\"%.1f\" y=\"%.1f\" font-weight=\"bold\">%s</text>\n", kLeft, top + 20, title);
    double rowsTop = top + kTitleHeight;
    drawSlotRows(out, rowsTop, slotMasks, slotCount, scale);
    // Jobs that take no time go on top, where a neighbour cannot hide them.
    for (const Bar& bar : bars) {
        if (bar.end > bar.start) drawBar(out, bar, rowsTop, scale, distinct);
    }
    for (const Bar& bar : bars) {
        if (bar.end <= bar.start) drawBar(out, bar, rowsTop, scale, distinct);
    }
    double x = kLeft + makespan * scale.pixelsPerSecond;
    double bottom = rowsTop + slotCount * (kRowHeight + kRowGap) - kRowGap;
    appendFormatted(out,
           "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\" stroke-width=\"2\" "
           "stroke-dasharray=\"6 4\"/>\n",
           x, rowsTop - 4, x, bottom + 4);
    if (lowerBound >= 0) {
        double boundX = kLeft + lowerBound * scale.pixelsPerSecond;
        appendFormatted(out,
               "<line class=\"bound\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#CC0000\" "
               "stroke-width=\"2\" stroke-dasharray=\"2 3\"><title>lower bound: %.0f s</title></line>\n",
               boundX, rowsTop - 4, boundX, bottom + 4, lowerBound);
    }
    appendFormatted(out, "</g>\n");
    return kTitleHeight + slotCount * (kRowHeight + kRowGap) - kRowGap + kPanelGap;
}

void drawAxis(std::string* out, double top, const ChartScale& scale) {
    double right = kLeft + scale.axisEnd * scale.pixelsPerSecond;
    appendFormatted(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\"/>\n", kLeft, top, right,
           top);
    for (double t = 0; t <= scale.axisEnd + scale.step / 2; t += scale.step) {
        double x = kLeft + t * scale.pixelsPerSecond;
        appendFormatted(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\"/>\n", x, top, x,
               top + 6);
        // The last label ends at its tick where, centred, it would run off
        // the chart.
        bool last = t + scale.step / 2 > scale.axisEnd;
        const char* anchor = last && lastLabelEndsAtTick(t, kRight) ? "end" : "middle";
        appendFormatted(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">%.0f s</text>\n", x, top + 24, anchor, t);
    }
}

std::vector<Bar> plannedBars(const PolicyPlan& policy) {
    std::vector<Bar> bars;
    for (std::size_t i = 0; i < policy.jobs.size(); ++i) {
        const PlannedJob& job = policy.plan[i];
        bars.push_back(Bar{job.slot, static_cast<double>(job.start), static_cast<double>(job.end),
                           static_cast<std::int32_t>(policy.jobs[i])});
    }
    return bars;
}

// A measured job is drawn from its launch line's arrival for its duration:
// the scheduler reports starts only, and the job program runs for exactly
// its duration. A launch on a processor outside the slots is left out.
std::vector<Bar> measuredBars(const MeasuredRun& run, const std::int32_t* slotMasks, int slotCount) {
    std::vector<Bar> bars;
    for (const MeasuredLaunch& launch : run.launches) {
        const std::int32_t* slot = std::find(slotMasks, slotMasks + slotCount, launch.mask);
        if (slot == slotMasks + slotCount) continue;
        double end = launch.at + std::max<std::int32_t>(launch.seconds, 0);
        bars.push_back(Bar{static_cast<int>(slot - slotMasks), launch.at, end, launch.seconds});
    }
    return bars;
}

std::string heading(const PolicyPlan& any, int slotCount) {
    std::string text;
    appendFormatted(&text, "%d job%s on %d processor%s", static_cast<int>(any.jobs.size()), any.jobs.size() == 1 ? "" : "s",
           slotCount, slotCount == 1 ? "" : "s");
    // The list itself only while it fits on the line.
    if (any.jobs.size() > 16) return text;
    text += ":";
    for (std::int64_t seconds : any.jobs) appendFormatted(&text, " %lld", static_cast<long long>(seconds));
    return text;
}

}  // namespace

std::string planChart(const PolicyPlan* plans, const std::int32_t* slotMasks, int slotCount,
                      const MeasuredRun* measured) {
    double span = 0;
    for (int type = 0; type < kPolicyCount; ++type) span = std::max(span, double(plans[type].metrics.makespan));
    if (measured != nullptr) span = std::max(span, measured->end);
    ChartScale scale = scaleFor(span, kWidth - kLeft - kRight, kRight);
    // The job program's durations, each a 32-bit number of seconds.
    std::vector<std::int32_t> distinct;
    for (std::int64_t seconds : plans[0].jobs) distinct.push_back(static_cast<std::int32_t>(seconds));
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    double panelHeight = kTitleHeight + slotCount * (kRowHeight + kRowGap) - kRowGap + kPanelGap;
    int panels = kPolicyCount + (measured != nullptr ? 1 : 0);
    double height = kHeadingHeight + panels * panelHeight + kAxisHeight + kLineLegendHeight + legendHeight(distinct);

    std::string out;
    appendFormatted(&out,
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
           "font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\" font-size=\"16\">\n",
           kWidth, height, kWidth, height);
    std::string title = heading(plans[0], slotCount);
    appendFormatted(&out, "<title>%s, planned under each policy</title>\n", title.c_str());
    appendFormatted(&out, "<rect width=\"100%%\" height=\"100%%\" fill=\"#FFFFFF\"/>\n");
    appendFormatted(&out, "<text x=\"12\" y=\"28\" font-size=\"18\" font-weight=\"bold\">%s</text>\n", title.c_str());

    double top = kHeadingHeight;
    for (int type = 0; type < kPolicyCount; ++type) {
        const PolicyPlan& policy = plans[type];
        char line[128];
        char id[16];
        std::snprintf(id, sizeof id, "planned-%d", type);
        std::snprintf(line, sizeof line, "%s: %lld s, %.2f x bound%s", scheduleTypeName(type),
                      static_cast<long long>(policy.metrics.makespan), boundRatio(policy.metrics),
                      finishesFirst(plans, type) ? ", finishes first" : "");
        top += drawPanel(&out, top, id, line, plannedBars(policy), double(policy.metrics.makespan),
                         double(policy.metrics.lowerBound), slotMasks, slotCount, scale, distinct);
        if (measured == nullptr || measured->scheduleType != type) continue;
        std::snprintf(id, sizeof id, "measured-%d", type);
        std::snprintf(line, sizeof line, "%s, measured: %.2f s", scheduleTypeName(type), measured->end);
        top += drawPanel(&out, top, id, line, measuredBars(*measured, slotMasks, slotCount), measured->end,
                         double(policy.metrics.lowerBound), slotMasks, slotCount, scale, distinct);
    }
    drawAxis(&out, top, scale);
    drawLineLegend(&out, top + kAxisHeight);
    drawLegend(&out, top + kAxisHeight + kLineLegendHeight, distinct);
    out += "</svg>\n";
    return out;
}

}  // namespace plan
