// The time axis of scheduler-plan's charts: where its ticks go and how much
// room their labels take, shared by every chart so that they read alike.
#ifndef PLAN_CHART_SCALE_H
#define PLAN_CHART_SCALE_H

namespace plan {

struct ChartScale {
    double axisEnd;  // seconds at the right end of the rows
    double step;     // seconds between ticks
    double pixelsPerSecond;
};

// The width of a tick's label such as "20 s", at most 10 px a character of
// 16 px type.
double tickLabelWidth(double seconds);

// Whether the label of the last tick, at `axisEnd`, ends at its tick: centred
// there, it would run past the `right` margin off the chart.
bool lastLabelEndsAtTick(double axisEnd, double right);

// A step of 1, 2 or 5 times a power of ten that needs at most ten steps to
// pass `span` seconds over `rowsWidth` pixels and leaves room between ticks
// for the widest label. The last label, when it ends at its tick, takes its
// whole width to the left of it, against half a width of the others.
ChartScale scaleFor(double span, double rowsWidth, double right);

}  // namespace plan

#endif
