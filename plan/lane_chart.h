// The Gantt chart of scheduler-plan, for plans and for runs alike: panels
// stacked on one time axis, each with one lane per processor (per node and
// processor for a cluster), each job a bar from its start to its end,
// labelled with its number where the number fits and coloured by it, failed
// and timed-out jobs marked apart, a dashed line at each panel's makespan and
// a dotted one at its lower bound, and a legend for every mark and line that
// the chart holds. A bar's number is the job's own in a job list or a run,
// and its duration in a plan of durations, whose jobs have no other name.
// Where a lane's bars come closer than a pixel they are drawn as one busy
// band, so that a run of any length draws as a chart of a size a browser
// opens; the legend says how many jobs the bands hold.
#ifndef PLAN_LANE_CHART_H
#define PLAN_LANE_CHART_H

#include <string>
#include <vector>

namespace plan {

enum BarMark { BAR_ENDED_WELL, BAR_FAILED, BAR_TIMED_OUT };

// What the number on every bar of a chart is.
enum BarNumber {
    BAR_NUMBER_IS_JOB,       // the job's number in its list, from 1
    BAR_NUMBER_IS_DURATION,  // the job's duration in whole seconds
};

struct LaneBar {
    int lane;
    int number;  // on the bar, as the chart's BarNumber says
    double start;  // seconds
    double end;
    BarMark mark;
    const std::string* command;  // shown, cut short, in the bar's tooltip; null for none
    // The colour's turn, where it is not `number`'s own: a duration's rank
    // among the chart's distinct durations, from 1, so that the durations
    // next to each other in size differ. 0: `number`'s.
    int colour = 0;
};

struct LanePanel {
    std::string id;     // names the panel for whoever reads the chart back
    std::string title;  // over its lanes
    std::vector<LaneBar> bars;
    double makespan;    // the dashed line
    double lowerBound;  // the dotted line; negative for none
    bool wholeSeconds = false;  // its times are whole seconds (a plan of durations), written so
};

struct LaneChart {
    std::string heading;             // the chart's first line; may be empty
    BarNumber barNumber = BAR_NUMBER_IS_JOB;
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
