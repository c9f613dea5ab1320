/*
 * Tries steps of 1, 2, 5, 10, 20, 50 seconds and so on, and settles on the first that meets both
 * the tick limit and the label spacing.
 */
#include "plan/chart_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace plan {

namespace {

constexpr int kMostTicks = 10;

}  // namespace

double tickLabelWidth(double seconds) {
    char label[32];
    int length = std::snprintf(label, sizeof label, "%.0f s", seconds);
    return length * 10.0;
}

bool lastLabelEndsAtTick(double axisEnd, double right) { return tickLabelWidth(axisEnd) / 2 > right; }

ChartScale scaleFor(double span, double rowsWidth, double right) {
    // Keeps the axis end above zero for the division below.
    span = std::max(span, 1.0);
    double step = 1;
    for (int i = 0;; ++i) {
        double axisEnd = std::ceil(span / step) * step;
        double pixelsPerSecond = rowsWidth / axisEnd;
        double widest = tickLabelWidth(axisEnd);
        double room = (lastLabelEndsAtTick(axisEnd, right) ? 1.5 * widest : widest) + 12;
        if (span / step <= kMostTicks && step * pixelsPerSecond >= room) {
            return ChartScale{axisEnd, step, pixelsPerSecond};
        }
        // From 1 the factors 2, 2.5 and 2 give 2, 5 and 10, then repeat.
        step *= (i % 3 == 1) ? 2.5 : 2;
    }
}

}  // namespace plan
