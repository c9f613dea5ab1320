// The Gantt chart of job lists and of runs: panels stacked on one time
// axis, each with one lane per processor (per node and processor for a
// cluster), each job a bar from its start to its end in its number's
// colour, labelled with its number where the number fits, failed and
// timed-out jobs marked apart, a dashed line at each panel's makespan and a
// dotted one at its lower bound, and a legend for every mark and line that
// the chart holds. Where a lane's bars come closer than a pixel they are drawn
// as one busy band, so that a run of any length draws as a chart of a size
// a browser opens; the legend says how many jobs the bands hold.
#ifndef PLAN_LANE_CHART_H
#define PLAN_LANE_CHART_H

#include <string>
#include <vector>

namespace plan {

enum BarMark { BAR_ENDED_WELL, BAR_FAILED, BAR_TIMED_OUT };

struct LaneBar {
    int lane;
    int job;  // the job's number, from 1
    double start;  // seconds
    double end;
    BarMark mark;
    const std::string* command;  // shown, cut short, in the bar's tooltip; null for none
};

struct LanePanel {
    std::string id;     // names the panel for whoever reads the chart back
    std::string title;  // over its lanes
    std::vector<LaneBar> bars;
    double makespan;    // the dashed line
    double lowerBound;  // the dotted line; negative for none
};

struct LaneChart {
    std::string heading;             // the chart's first line; may be empty
    std::vector<std::string> lanes;  // each lane's name, top to bottom
    // Each lane's group (a cluster's node), lanes of one group next to each
    // other and groups set apart; empty for one group.
    std::vector<int> groups;
    std::vector<LanePanel> panels;   // top to bottom
};

// The chart as an SVG document. Every bar's lane is one of `lanes`.
std::string laneChart(const LaneChart& chart);

}  // namespace plan

#endif
