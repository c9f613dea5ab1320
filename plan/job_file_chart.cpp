// The Gantt chart of a job list's plans. Unlike the chart of busy-work
// durations it names each row by its processor's number, not a mask, so
// that any processor of the affinity set has a row, and each bar carries
// its job's number and command, which the durations alone do not tell.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/command_line.h"
#include "plan/chart_palette.h"
#include "plan/job_file_plan.h"

namespace plan {

namespace {

constexpr double kWidth = 960;
constexpr double kLeft = 72;  // room for a row's processor number
constexpr double kRight = 24;
constexpr double kTitleHeight = 30;
constexpr double kRowHeight = 20;
constexpr double kRowGap = 4;
constexpr double kPanelGap = 16;
constexpr double kAxisHeight = 40;
// How much of a command a tooltip shows: enough to tell jobs apart, and no
// more, so that a chart of a long list stays a size a browser opens.
constexpr std::size_t kShownCommand = 60;


std::string number(const char* format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Text as XML character data or an attribute's value.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // A control character has no place in XML 1.0: it shows as a space.
            out.push_back(static_cast<unsigned char>(c) < 0x20 && c != '\t' ? ' ' : c);
        }
    }
    return out;
}

// Seconds between ticks: 1, 2 or 5 times a power of ten, at most ten steps
// over `span`.
double tickStep(double span) {
    double step = 1;
    for (int i = 0; span / step > 10; ++i) step *= (i % 3 == 1) ? 2.5 : 2;
    return step;
}

double panelHeight(int rows) { return kTitleHeight + rows * (kRowHeight + kRowGap) + kPanelGap; }

// A job list's plans are in milliseconds; the chart is drawn in seconds.
double inSeconds(std::int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000; }

void drawPanel(std::string* out, const JobFilePlan& plan, int type, double top, double axisEnd) {
    const PolicyPlan& policy = plan.plans[type];
    double scale = (kWidth - kLeft - kRight) / axisEnd;
    int rows = static_cast<int>(plan.processors.size());
    *out += "<g class=\"panel\" id=\"planned-" + std::to_string(type) + "\">\n";
    *out += "<text x=\"" + number("%.1f", kLeft) + "\" y=\"" + number("%.1f", top + 20) + "\" font-weight=\"bold\">" +
            scheduleTypeName(type) + ", makespan " + estimateText(policy.metrics.makespan) +
            " s</text>\n";
    double rowsTop = top + kTitleHeight;
    for (int row = 0; row < rows; ++row) {
        double y = rowsTop + row * (kRowHeight + kRowGap);
        *out += "<text x=\"" + number("%.1f", kLeft - 8) + "\" y=\"" + number("%.1f", y + 15) +
                "\" text-anchor=\"end\" font-size=\"14\">cpu " +
                std::to_string(plan.processors[static_cast<std::size_t>(row)]) + "</text>\n";
    }
    for (std::size_t i = 0; i < policy.jobs.size(); ++i) {
        const PlannedJob& planned = policy.plan[i];
        const BatchJob& job = plan.jobs[static_cast<std::size_t>(plan.order[type][i])];
        double x = kLeft + inSeconds(planned.start) * scale;
        double width = std::max(inSeconds(planned.end - planned.start) * scale, 2.0);
        double y = rowsTop + planned.slot * (kRowHeight + kRowGap);
        *out += "<rect class=\"job\" x=\"" + number("%.1f", x) + "\" y=\"" + number("%.1f", y) + "\" width=\"" +
                number("%.1f", width) + "\" height=\"" + number("%.1f", kRowHeight) + "\" fill=\"" +
                kFills[(job.number - 1) % kColourCount] + "\" stroke=\"#FFFFFF\"><title>job " +
                std::to_string(job.number) + ": " + escaped(shortCommand(job.command, kShownCommand)) + ", " +
                estimateText(policy.jobs[i]) + " s, " + estimateText(planned.start) + " s to " +
                estimateText(planned.end) + " s</title></rect>\n";
    }
    double bottom = rowsTop + rows * (kRowHeight + kRowGap);
    double makespanX = kLeft + inSeconds(policy.metrics.makespan) * scale;
    *out += "<line x1=\"" + number("%.1f", makespanX) + "\" y1=\"" + number("%.1f", rowsTop - 4) + "\" x2=\"" +
            number("%.1f", makespanX) + "\" y2=\"" + number("%.1f", bottom) +
            "\" stroke=\"#000000\" stroke-width=\"2\" stroke-dasharray=\"6 4\"/>\n";
    double boundX = kLeft + inSeconds(policy.metrics.lowerBound) * scale;
    *out += "<line class=\"bound\" x1=\"" + number("%.1f", boundX) + "\" y1=\"" + number("%.1f", rowsTop - 4) +
            "\" x2=\"" + number("%.1f", boundX) + "\" y2=\"" + number("%.1f", bottom) +
            "\" stroke=\"#CC0000\" stroke-width=\"2\" stroke-dasharray=\"2 3\"><title>lower bound: " +
            estimateText(policy.metrics.lowerBound) + " s</title></line>\n";
    *out += "</g>\n";
}

}  // namespace

std::string jobFileChart(const JobFilePlan& plan) {
    double span = 1;
    for (const PolicyPlan& policy : plan.plans) span = std::max(span, inSeconds(policy.metrics.makespan));
    double step = tickStep(span);
    double axisEnd = std::ceil(span / step) * step;
    int rows = static_cast<int>(plan.processors.size());
    double height = kPolicyCount * panelHeight(rows) + kAxisHeight;
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number("%.0f", kWidth) + "\" height=\"" +
           number("%.0f", height) + "\" viewBox=\"0 0 " + number("%.0f", kWidth) + " " + number("%.0f", height) +
           "\" font-family=\"sans-serif\" font-size=\"16\">\n";
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    for (int type = 0; type < kPolicyCount; ++type) drawPanel(&out, plan, type, type * panelHeight(rows), axisEnd);
    double axisTop = kPolicyCount * panelHeight(rows) - kPanelGap;
    double scale = (kWidth - kLeft - kRight) / axisEnd;
    out += "<line x1=\"" + number("%.1f", kLeft) + "\" y1=\"" + number("%.1f", axisTop) + "\" x2=\"" +
           number("%.1f", kLeft + axisEnd * scale) + "\" y2=\"" + number("%.1f", axisTop) + "\" stroke=\"#000000\"/>\n";
    for (double t = 0; t <= axisEnd + step / 2; t += step) {
        double x = kLeft + t * scale;
        bool last = t + step / 2 > axisEnd;
        out += "<text x=\"" + number("%.1f", x) + "\" y=\"" + number("%.1f", axisTop + 22) + "\" text-anchor=\"" +
               (last ? "end" : "middle") + "\">" + number("%.0f", t) + " s</text>\n";
    }
    out += "</svg>\n";
    return out;
}

}  // namespace plan
