// A run read from its joblog and drawn: the lanes of a batch's and of a
// cluster's joblog, columns found by name, the marks of failed and timed-out
// jobs, the plan above the run on one time axis, the policy a run followed,
// and labels that never overlap at any width of the axis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/joblog_history.h"
#include "plan/job_file_chart.h"
#include "plan/job_file_plan.h"
#include "plan/joblog_sequence.h"
#include "plan/lane_chart.h"
#include "plan/plan_chart.h"
#include "plan/run_log.h"
#include "plan/xml_reader.h"

namespace {

using namespace plan;

const char kBatchHeader[] = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason\n";
const char kClusterHeader[] = "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,node\n";

std::string classOf(const XmlElement& element) {
    auto found = element.attributes.find("class");
    return found == element.attributes.end() ? std::string() : found->second;
}

double number(const XmlElement& element, const char* attribute) { return std::stod(element.attributes.at(attribute)); }

// The index of the panel (a g of class panel) that holds element `at`, or -1.
int panelOf(const std::vector<XmlElement>& elements, int at) {
    for (int parent = elements[static_cast<std::size_t>(at)].parent; parent >= 0;
         parent = elements[static_cast<std::size_t>(parent)].parent) {
        if (classOf(elements[static_cast<std::size_t>(parent)]) == "panel") return parent;
    }
    return -1;
}

std::vector<XmlElement> readChart(const std::string& svg) {
    std::vector<XmlElement> elements;
    std::string wrong = readXml(svg, &elements);
    EXPECT_EQ(wrong, "");
    return elements;
}

RunLog readLog(const std::string& text) {
    RunLog log;
    std::string error;
    EXPECT_TRUE(readRunLogText(text, "run.csv", &log, &error)) << error;
    return log;
}

struct LaneCase {
    const char* name;
    std::string joblog;
    std::vector<std::string> lanes;       // top to bottom
    // In the joblog's order, each row's lanes: its processor's, then the
    // rest of its set's, joined by " + ".
    std::vector<std::string> laneOfRows;
    int nodes;
    bool lastLineCut;
    double busyPercent;  // every lane's share of the makespan spent in jobs
};

// Each lane's jobs, by the bars drawn in the panel `panelId` on it: a lane
// is the row of the lane name whose y is nearest above the bar's top.
std::map<std::string, std::set<int>> jobsOnLanes(const std::vector<XmlElement>& elements, const std::string& panelId);

TEST(RunLog, LanesAreTheRunsProcessorsNodeByNodeWhateverColumnsAreAppended) {
    const LaneCase cases[] = {
        {"a batch's processors, lowest first",
         std::string(kBatchHeader) + "2,1,5,0.000,1.000,0,,echo b,\n1,-,0,0.000,2.000,0,,echo a,\n"
                                     "3,4,3,1.000,5.000,1,,exit 1,\n4,1,5,1.000,1.500,0,,echo d,\n",
         {"cpu 0", "cpu 3", "cpu 5"},
         {"cpu 5", "cpu 0", "cpu 3", "cpu 5"},
         1,
         false,
         100.0 * 7.5 / 15},
        {"a cluster's nodes by name, then processors",
         std::string(kClusterHeader) + "1,1,1,0.000,1.000,0,,x,,nb\n2,1,2,0.000,1.000,0,,x,,na\n"
                                       "3,1,0,0.000,1.000,0,,x,,nb\n4,1,1,0.000,1.000,0,,x,,nc\n"
                                       "5,1,2,1.000,2.000,0,,x,,na\n",
         {"na cpu 2", "nb cpu 0", "nb cpu 1", "nc cpu 1"},
         {"nb cpu 1", "na cpu 2", "nb cpu 0", "nc cpu 1", "na cpu 2"},
         3,
         false,
         100.0 * 5 / 8},
        {"columns appended after the cluster's node, read by name",
         "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,node,started_at,try,cpus\n"
         "1,1,4,0.000,1.000,0,,\"a, \"\"b\"\"\",,n1,2027-01-04T05:00:00Z,1,4\n"
         "2,1,4,1.000,2.000,0,,b,,n2,2027-01-04T05:00:01Z,2,\"4,5\"\n",
         {"n1 cpu 4", "n2 cpu 4"},
         {"n1 cpu 4", "n2 cpu 4"},
         2,
         false,
         50},
        {"columns in another order, CR LF line ends",
         "command,processor,job,end_s,start_s,signal,exit_status\r\nx,7,1,2.5,0.5,,0\r\ny,6,2,1,0,9,\r\n",
         {"cpu 6", "cpu 7"},
         {"cpu 7", "cpu 6"},
         1,
         false,
         100.0 * 3 / 5},
        {"a last row still being written is left out",
         std::string(kBatchHeader) + "1,1,0,0.000,1.000,0,,echo a,\n2,1,1,0.000,1.0",
         {"cpu 0"},
         {"cpu 0"},
         1,
         true,
         100},
        {"a job of 3 processors on the lane of each, a job of 2 given as a range",
         "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,start_epoch_s,try,processors\n"
         "1,2x3,0,0.000,2.000,0,,wide,,1000.000,1,\"0,2,5\"\n2,4,1,0.000,4.000,0,,b,,1000.000,1,1\n"
         "3,1,0,2.000,3.000,1,,exit 1,,1002.000,1,0\n4,1x2,3,3.000,4.000,0,,pair,,1003.000,1,3-4\n",
         {"cpu 0", "cpu 1", "cpu 2", "cpu 3", "cpu 4", "cpu 5"},
         {"cpu 0 + cpu 2 + cpu 5", "cpu 1", "cpu 0", "cpu 3 + cpu 4"},
         1,
         false,
         // 2 s on 3 processors, 4 s, 1 s and 1 s on 2: 13 s of 6 x 4 s.
         100.0 * 13 / 24},
        {"a cluster's job of 3 on its own node's lanes",
         "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,node,processors\n"
         "1,1x3,1,0.000,1.000,0,,wide,,nb,1-3\n2,2,1,0.000,2.000,0,,b,,na,1\n3,1,0,1.000,2.000,0,,c,,nb,0\n",
         {"na cpu 1", "nb cpu 0", "nb cpu 1", "nb cpu 2", "nb cpu 3"},
         {"nb cpu 1 + nb cpu 2 + nb cpu 3", "na cpu 1", "nb cpu 0"},
         2,
         false,
         // 3 s in the job of 3, 2 s and 1 s: 6 s of 5 x 2 s.
         100.0 * 6 / 10},
    };
    for (const LaneCase& c : cases) {
        RunLog log = readLog(c.joblog);
        std::vector<std::string> lanes;
        for (const RunLane& lane : log.lanes) lanes.push_back(laneName(lane));
        EXPECT_EQ(lanes, c.lanes) << c.name;
        std::vector<std::string> laneOfRows;
        std::map<std::string, std::set<int>> jobsOfLanes;
        for (const RunRow& row : log.rows) {
            std::string text = lanes[static_cast<std::size_t>(row.lane)];
            jobsOfLanes[text].insert(row.job);
            for (int other : row.otherLanes) {
                text += " + " + lanes[static_cast<std::size_t>(other)];
                jobsOfLanes[lanes[static_cast<std::size_t>(other)]].insert(row.job);
            }
            laneOfRows.push_back(text);
        }
        EXPECT_EQ(laneOfRows, c.laneOfRows) << c.name;
        EXPECT_EQ(log.nodeCount, c.nodes) << c.name;
        EXPECT_EQ(log.lastLineCut, c.lastLineCut) << c.name;
        EXPECT_NEAR(runFigures(log, nullptr).busyPercent, c.busyPercent, 1e-9) << c.name;

        // The chart's lanes are these, top to bottom, a node's lanes
        // together and set apart from the next node's.
        std::vector<XmlElement> elements = readChart(runChart(log, "run.csv", nullptr, 0));
        std::vector<std::string> drawn;
        std::vector<double> tops;
        for (const XmlElement& element : elements) {
            if (element.name != "text" || classOf(element) != "lane") continue;
            drawn.push_back(element.text);
            tops.push_back(number(element, "y"));
        }
        EXPECT_EQ(drawn, c.lanes) << c.name;
        // Each job's bars on each of its lanes, and on no other.
        EXPECT_EQ(jobsOnLanes(elements, "run"), jobsOfLanes) << c.name;
        for (std::size_t k = 1; k < tops.size(); ++k) {
            bool newNode = log.lanes[k].node != log.lanes[k - 1].node;
            double step = tops[k] - tops[k - 1];
            EXPECT_EQ(step > 24.5, newNode) << c.name << ": " << step << " px from " << drawn[k - 1] << " to " << drawn[k];
        }
    }
}

TEST(RunLog, RunsAppendedLaterTakeTheirOwnStretchOfTimeByTheirWallClockStart) {
    const std::string header =
        "job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,start_epoch_s,try,processors\n";
    const struct {
        const char* name;
        std::string rows;
        std::vector<double> starts;
        int laterRows;
    } cases[] = {
        {"one run, its clocks read a few milliseconds apart",
         "1,1,0,0.000,1.000,0,,a,,1000.003,1,0\n2,1,1,0.001,2.000,0,,b,,1000.000,1,1\n"
         "3,1,0,1.001,2.001,0,,c,,1001.005,1,0\n",
         {0, 0.001, 1.001},
         0},
        {"a run resumed ten minutes later",
         "1,1,0,0.000,1.000,0,,a,,1000.000,1,0\n2,1,1,0.000,2.000,1,,b,,1000.001,1,1\n"
         "2,1,0,0.000,2.000,0,,b,,1600.002,1,0\n3,1,1,1.500,2.500,0,,c,,1601.503,1,1\n",
         {0, 0, 600.002, 601.503},
         2},
        {"rows without a wall-clock start stay where their run put them",
         "1,1,0,0.000,1.000,0,,a,,1000.000,1,0\n2,1,1,0.000,0.000,,,b,no start,,1,\n"
         "3,1,0,0.000,1.000,0,,c,,1300.000,1,0\n",
         {0, 0, 300},
         1},
    };
    for (const auto& c : cases) {
        RunLog log = readLog(header + c.rows);
        std::vector<double> starts;
        for (const RunRow& row : log.rows) starts.push_back(row.start);
        ASSERT_EQ(starts.size(), c.starts.size()) << c.name;
        for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], c.starts[i], 0.0015) << c.name << " " << i;
        EXPECT_EQ(log.laterRows, c.laterRows) << c.name;
        // A row keeps its own length wherever it goes.
        EXPECT_NEAR(log.rows.back().end - log.rows.back().start, 1.0, 0.0015) << c.name;
    }
}

TEST(RunLog, AMalformedJoblogIsItsLine) {
    const struct {
        std::string joblog;
        const char* error;
    } cases[] = {
        {"", "run.csv:1: empty: no joblog header"},
        {"job,estimate_s,processor,end_s,exit_status,signal,command,reason\n",
         "run.csv:1: the header has no start_s column: it is not a joblog's"},
        {std::string(kBatchHeader) + "1,1,0,0.000,1.000,0,,a,\n2,1,0,1.000,2.000,0,,b\n",
         "run.csv:3: 8 fields, not 9"},
        {std::string(kBatchHeader) + "1,1,0,1.5s,2.000,0,,a,\n", "run.csv:2: start_s \"1.5s\" is not in seconds"},
        {std::string(kBatchHeader) + "1,1,0,2.000,1.000,0,,a,\n", "run.csv:2: the job ends before it starts"},
        // Times beyond the batch's own ceiling, which would overflow the
        // trace's microseconds.
        {std::string(kBatchHeader) + "1,1,0,0.000,99999999999999999999.000,0,,a,\n",
         "run.csv:2: end_s \"99999999999999999999.000\" is beyond the ceiling of 31536000 s (a year)"},
        {std::string(kBatchHeader) + "1,1,0,31536000.001,31536000.002,0,,a,\n",
         "run.csv:2: start_s \"31536000.001\" is beyond the ceiling of 31536000 s (a year)"},
        {"job,estimate_s,processor,start_s,end_s,exit_status,signal,command,reason,start_epoch_s\n"
         "1,1,0,0.000,1.000,0,,a,,1.000\n2,1,0,0.000,1.000,0,,a,,99999999999999999999999\n",
         "run.csv:3: start_epoch_s \"99999999999999999999999\" is after the year 9999"},
        {std::string(kBatchHeader) + "0,1,0,0.000,1.000,0,,a,\n", "run.csv:2: the job \"0\" is not a job number"},
        {std::string(kBatchHeader) + "1,1,0,0.000,1.000,0,9,a,\n", "run.csv:2: both an exit status and a signal"},
        {std::string(kBatchHeader) + "1,1,0,0.000,1.000,0,,a\"b,\n", "run.csv:2: a quote inside an unquoted field"},
        {"job,processor,start_s,end_s,exit_status,signal,command,processors\n1,0,0,1,0,,a,0-2\n2,3,0,1,0,,b,3-1\n",
         "run.csv:3: processors \"3-1\" is not a list of processors"},
        {"job,processor,start_s,end_s,exit_status,signal,command,processors\n1,4,0,1,0,,a,\"0,2,5\"\n",
         "run.csv:2: the processor 4 is not in its set \"0,2,5\""},
    };
    for (const auto& c : cases) {
        RunLog log;
        std::string error;
        EXPECT_FALSE(readRunLogText(c.joblog, "run.csv", &log, &error)) << c.joblog;
        EXPECT_EQ(error, c.error) << c.joblog;
    }
}

// The batch's history and resume read a joblog's CSV as a run is drawn from
// it: what is wrong with a record is said alike, on its line, by both.
TEST(RunLog, TheBatchAndThePlanReadAJoblogsCsvAlike) {
    const struct {
        std::string row;  // after the batch's header
        const char* wrong;
    } cases[] = {
        {std::string("1,1,0,0.000,1.000,0,,a\0b,\n", 26), "a NUL byte"},
        {"1,1,0,0.000,1.000,0,,a\"b,\n", "a quote inside an unquoted field"},
        {"1,1,0,0.000,1.000,0,,\"a\"b,\n", "a character after a quoted field's closing quote"},
        {"1,1,0,0.000,1.000,0,,a\rb,\n", "a carriage return without a line feed"},
        {"1,1,0,0.000,1.000,0,,\"a\nb\",\n2,1,0,1.500s,2.000,0,,c,\n", nullptr},
    };
    for (const auto& c : cases) {
        std::string text = std::string(kBatchHeader) + c.row;
        RunLog log;
        std::string planError;
        std::vector<JoblogEntry> entries;
        std::string batchError;
        bool drawn = readRunLogText(text, "run.csv", &log, &planError);
        bool read = readJoblogText(text, "run.csv", &entries, &batchError);
        EXPECT_FALSE(drawn) << ::testing::PrintToString(c.row);
        EXPECT_FALSE(read) << ::testing::PrintToString(c.row);
        // A quoted line end counts as a line: the second row is on line 4.
        std::string expected = c.wrong != nullptr ? std::string("run.csv:2: ") + c.wrong
                                                  : "run.csv:4: start_s \"1.500s\" is not in seconds";
        EXPECT_EQ(planError, expected);
        EXPECT_EQ(batchError, expected);
    }
}

// Each job's bar and marks, as the chart draws them.
struct DrawnJob {
    double x = -1;
    double width = 0;
    std::set<std::string> marks;  // "failed", "timed-out"
};

std::map<int, DrawnJob> drawnJobs(const std::vector<XmlElement>& elements, const std::string& panelId) {
    std::map<int, DrawnJob> jobs;
    std::map<std::pair<double, double>, int> jobAt;  // by x and y
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const XmlElement& element = elements[i];
        int panel = panelOf(elements, static_cast<int>(i));
        if (panel < 0 || elements[static_cast<std::size_t>(panel)].attributes.at("id") != panelId) continue;
        if (element.name == "title" && classOf(elements[static_cast<std::size_t>(element.parent)]) == "job") {
            const XmlElement& bar = elements[static_cast<std::size_t>(element.parent)];
            int job = 0;
            EXPECT_EQ(std::sscanf(element.text.c_str(), "job %d", &job), 1) << element.text;
            jobs[job].x = number(bar, "x");
            jobs[job].width = number(bar, "width");
            jobAt[{number(bar, "x"), number(bar, "y")}] = job;
        }
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const XmlElement& element = elements[i];
        std::string kind = classOf(element);
        if (kind.rfind("mark ", 0) != 0) continue;
        int panel = panelOf(elements, static_cast<int>(i));
        if (panel < 0 || elements[static_cast<std::size_t>(panel)].attributes.at("id") != panelId) continue;
        // A mark is at its bar's x, on its bar's lane: at or below its top.
        auto owner = jobAt.upper_bound({number(element, "x"), number(element, "y")});
        bool found = owner != jobAt.begin() && (--owner)->first.first == number(element, "x") &&
                     number(element, "y") - owner->first.second < 20;
        EXPECT_TRUE(found) << "a mark at x " << number(element, "x") << " that is on no job's bar";
        if (found) jobs[owner->second].marks.insert(kind.substr(5));
    }
    return jobs;
}

std::map<std::string, std::set<int>> jobsOnLanes(const std::vector<XmlElement>& elements, const std::string& panelId) {
    std::map<std::string, std::set<int>> jobs;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const XmlElement& element = elements[i];
        if (element.name != "title" || classOf(elements[static_cast<std::size_t>(element.parent)]) != "job") continue;
        int panel = panelOf(elements, static_cast<int>(i));
        if (panel < 0 || elements[static_cast<std::size_t>(panel)].attributes.at("id") != panelId) continue;
        const XmlElement& bar = elements[static_cast<std::size_t>(element.parent)];
        int job = 0;
        EXPECT_EQ(std::sscanf(element.text.c_str(), "job %d", &job), 1) << element.text;
        // A lane's name stands on its lane's height, under its top.
        std::string lane;
        for (const XmlElement& name : elements) {
            if (name.name != "text" || classOf(name) != "lane") continue;
            double below = number(name, "y") - number(bar, "y");
            if (below > 0 && below < number(bar, "height")) lane = name.text;
        }
        EXPECT_NE(lane, "") << "job " << job << "'s bar at y " << number(bar, "y") << " is on no lane";
        jobs[lane].insert(job);
    }
    return jobs;
}

std::set<std::string> legendTexts(const std::vector<XmlElement>& elements) {
    std::set<std::string> texts;
    for (const XmlElement& element : elements) {
        if (element.name == "text" && element.parent >= 0 &&
            classOf(elements[static_cast<std::size_t>(element.parent)]) == "legend") {
            texts.insert(element.text.substr(0, element.text.find(':')));
        }
    }
    return texts;
}

TEST(RunChart, FailedAndTimedOutJobsAreMarkedApartWithTheirLegend) {
    const struct {
        const char* name;
        std::string rows;
        std::map<int, std::set<std::string>> marks;
        std::set<std::string> legend;  // each legend line up to its first colon
    } cases[] = {
        {"every job ended well",
         "1,1,0,0.000,2.000,0,,a,\n2,1,1,0.000,3.000,0,,b,\n",
         {{1, {}}, {2, {}}},
         {"a job from its start to its end, in its number's colour, with its number where it fits", "makespan",
          "lower bound"}},
        {"an exit status, a signal, a failed start and a timeout",
         "1,1,0,0.000,2.000,0,,a,\n2,1,1,0.000,3.000,3,,exit 3,\n3,1,0,2.000,4.000,,9,kill,\n"
         "4,1,0,4.000,4.000,,,nothere,CreateProcess failed on error 2: no such file\n"
         "5,1,1,3.000,6.000,,15,sleep 9,timed out after 3 s\n",
         {{1, {}}, {2, {"failed"}}, {3, {"failed"}}, {4, {"failed"}}, {5, {"timed-out"}}},
         {"a job from its start to its end, in its number's colour, with its number where it fits",
          "failed", "timed out, and ended for it", "makespan", "lower bound"}},
    };
    for (const auto& c : cases) {
        RunLog log = readLog(std::string(kBatchHeader) + c.rows);
        std::vector<XmlElement> elements = readChart(runChart(log, "run.csv", nullptr, 0));
        std::map<int, DrawnJob> jobs = drawnJobs(elements, "run");
        std::map<int, std::set<std::string>> marks;
        for (const auto& [job, drawn] : jobs) marks[job] = drawn.marks;
        EXPECT_EQ(marks, c.marks) << c.name;
        EXPECT_EQ(legendTexts(elements), c.legend) << c.name;
    }
}

// A lane of `count` jobs of 10 ms back to back from 0 s, job `failed` of
// them failed, then a job of 10 s; and a lane of a job of no time at 5 s
// and one of 14 s after it.
LanePanel crowdedPanel(const std::string& id, int count, int failed) {
    LanePanel panel;
    panel.id = id;
    panel.title = id + ": crowded";
    for (int job = 1; job <= count; ++job) {
        panel.bars.push_back(LaneBar{0, job, 0.01 * (job - 1), 0.01 * job, job == failed ? BAR_FAILED : BAR_ENDED_WELL,
                                     nullptr});
    }
    panel.bars.push_back(LaneBar{0, count + 1, 1, 11, BAR_ENDED_WELL, nullptr});
    panel.bars.push_back(LaneBar{1, count + 2, 5, 5, BAR_ENDED_WELL, nullptr});
    panel.bars.push_back(LaneBar{1, count + 3, 6, 20, BAR_ENDED_WELL, nullptr});
    panel.makespan = 20;
    panel.lowerBound = -1;
    return panel;
}

TEST(RunChart, BarsTooNarrowToDrawApartAreOneBandThatCountsThemAndKeepsTheirMarks) {
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> panels;  // jobs crowded, the one failed
        std::vector<std::string> legend;          // its rows, each a text of its own
    } cases[] = {
        {"one panel with a band", {{50, 25}}, {"busy band: 50 jobs too short to draw apart, merged in their lanes"}},
        // A row for each panel's count, so that three panels' titles do not
        // run one row past the chart's edge.
        {"two panels with bands", {{40, 0}, {70, 3}},
         {"busy band: jobs too short to draw apart, merged in their lanes:", "40 in a", "70 in b"}},
    };
    for (const auto& c : cases) {
        LaneChart chart;
        chart.lanes = {"cpu 0", "cpu 1"};
        for (std::size_t k = 0; k < c.panels.size(); ++k) {
            chart.panels.push_back(crowdedPanel(k == 0 ? "a" : "b", c.panels[k].first, c.panels[k].second));
        }
        std::vector<XmlElement> elements = readChart(laneChart(chart));
        std::vector<int> banded;
        int bars = 0;
        int marks = 0;
        std::vector<std::string> texts;
        for (const XmlElement& element : elements) {
            if (classOf(element) == "busy") banded.push_back(std::stoi(element.attributes.at("data-jobs")));
            if (classOf(element) == "job") ++bars;
            if (classOf(element) == "mark failed") ++marks;
            if (element.name == "text") texts.push_back(element.text);
        }
        std::vector<int> crowded;
        int failed = 0;
        for (const auto& [count, which] : c.panels) {
            crowded.push_back(count);
            failed += which > 0 ? 1 : 0;
        }
        EXPECT_EQ(banded, crowded) << c.name << ": one band a panel, holding every crowded job";
        EXPECT_EQ(bars, 3 * static_cast<int>(c.panels.size())) << c.name << ": the wide jobs and the lone one";
        EXPECT_EQ(marks, failed) << c.name << ": a failed job keeps its mark inside its band";
        for (const std::string& row : c.legend) {
            EXPECT_NE(std::find(texts.begin(), texts.end(), row), texts.end()) << c.name << ": " << row;
        }
    }
}

// A job list of `estimates` in whole seconds, job N running `echo N`.
std::vector<BatchJob> listOf(const std::vector<std::int64_t>& estimates) {
    std::vector<BatchJob> jobs;
    for (std::size_t i = 0; i < estimates.size(); ++i) {
        BatchJob job;
        job.number = static_cast<int>(i + 1);
        job.line = job.number;
        job.estimate = estimates[i] * 1000;
        job.command = "echo " + std::to_string(i + 1);
        jobs.push_back(job);
    }
    return jobs;
}

// The joblog of a run that went exactly as policy `type` planned `jobs` on
// two processors, 0 and 3, each job `late` seconds later than planned.
std::string runAsPlanned(const std::vector<BatchJob>& jobs, int type, double late) {
    JobFilePlan plan;
    planJobList(jobs, {0, 3}, &plan);
    std::string joblog = kBatchHeader;
    const PolicyPlan& policy = plan.plans[type];
    for (std::size_t i = 0; i < policy.jobs.size(); ++i) {
        const BatchJob& job = jobs[static_cast<std::size_t>(plan.order[type][i])];
        char row[160];
        double unit = policy.unitsPerSecond;
        std::snprintf(row, sizeof row, "%d,%lld,%d,%.3f,%.3f,0,,%s,\n", job.number,
                      static_cast<long long>(job.estimate / 1000), policy.plan[i].slot == 0 ? 0 : 3,
                      static_cast<double>(policy.plan[i].start) / unit + late,
                      static_cast<double>(policy.plan[i].end) / unit + late, job.command.c_str());
        joblog += row;
    }
    return joblog;
}

TEST(RunChart, TheRunFollowedThePolicyWhoseOrderItsStartsKept) {
    std::vector<BatchJob> jobs = listOf({3, 9, 1, 7, 2, 8, 4});
    for (int type = 0; type < kPolicyCount; ++type) {
        RunLog log = readLog(runAsPlanned(jobs, type, 0.25));
        JobFilePlan plan;
        planJobList(jobs, {0, 3}, &plan);
        EXPECT_EQ(runPolicy(log, plan), type) << type;
    }
}

// The x of the axis at `seconds`, from the axis's own ticks.
struct Axis {
    double zeroX = 0;
    double pixelsPerSecond = 0;
};

Axis axisOf(const std::vector<XmlElement>& elements) {
    std::vector<std::pair<double, double>> ticks;  // seconds, x
    for (const XmlElement& element : elements) {
        if (element.name != "text" || classOf(element) != "tick") continue;
        ticks.emplace_back(std::stod(element.text), number(element, "x"));
    }
    EXPECT_GE(ticks.size(), 2u);
    if (ticks.size() < 2) return {};
    Axis axis;
    axis.zeroX = ticks.front().second;
    axis.pixelsPerSecond = (ticks.back().second - ticks.front().second) / (ticks.back().first - ticks.front().first);
    return axis;
}

TEST(RunChart, ThePlanIsDrawnAboveTheRunOnOneTimeAxisWithItsLowerBound) {
    std::vector<BatchJob> jobs = listOf({3, 9, 1, 7, 2, 8, 4});
    const int type = 2;
    const double late = 1.5;
    RunLog log = readLog(runAsPlanned(jobs, type, late));
    JobFilePlan plan;
    planJobList(jobs, {0, 3}, &plan);
    std::vector<XmlElement> elements = readChart(runChart(log, "run.csv", &plan, type));

    std::vector<std::string> panels;
    for (const XmlElement& element : elements) {
        if (classOf(element) == "panel") panels.push_back(element.attributes.at("id"));
    }
    EXPECT_EQ(panels, (std::vector<std::string>{"planned-2", "run"}));
    Axis axis = axisOf(elements);
    ASSERT_GT(axis.pixelsPerSecond, 0);
    std::map<int, DrawnJob> planned = drawnJobs(elements, "planned-2");
    std::map<int, DrawnJob> run = drawnJobs(elements, "run");
    ASSERT_EQ(planned.size(), jobs.size());
    ASSERT_EQ(run.size(), jobs.size());
    const PolicyPlan& policy = plan.plans[type];
    for (std::size_t i = 0; i < policy.jobs.size(); ++i) {
        int job = jobs[static_cast<std::size_t>(plan.order[type][i])].number;
        double start = static_cast<double>(policy.plan[i].start) / policy.unitsPerSecond;
        // One axis: the run's bar stands `late` seconds right of its plan's.
        EXPECT_NEAR(planned[job].x, axis.zeroX + start * axis.pixelsPerSecond, 0.2) << job;
        EXPECT_NEAR(run[job].x, axis.zeroX + (start + late) * axis.pixelsPerSecond, 0.2) << job;
        EXPECT_NEAR(run[job].width, planned[job].width, 0.2) << job;
    }
    int bounds = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (classOf(elements[i]) != "bound") continue;
        ++bounds;
        EXPECT_NEAR(number(elements[i], "x1"),
                    axis.zeroX + static_cast<double>(policy.metrics.lowerBound) / policy.unitsPerSecond *
                                     axis.pixelsPerSecond,
                    0.2);
    }
    EXPECT_EQ(bounds, 2) << "the bound in the plan's panel and in the run's";
}

// The extent of a text of `characters` at `x` with `anchor`, `perCharacter`
// px a character.
std::pair<double, double> extent(double x, const std::string& anchor, std::size_t characters, double perCharacter) {
    double width = perCharacter * static_cast<double>(characters);
    double left = anchor == "end" ? x - width : anchor == "middle" ? x - width / 2 : x;
    return {left, left + width};
}

// Every label of `svg` on its own: the axis's (at most 10 px a character of
// 16 px type) apart from each other and inside the chart, each bar's number
// (at most 8.5 px a digit of 13 px type) inside its bar.
void expectLabelsApart(const std::string& svg, const std::string& name) {
    std::vector<XmlElement> elements = readChart(svg);
    double chartWidth = std::stod(elements[0].attributes.at("width"));
    std::vector<std::pair<double, double>> ticks;
    std::vector<std::pair<double, double>> bars;  // x and x + width, in document order
    int labels = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const XmlElement& element = elements[i];
        if (element.name == "text" && classOf(element) == "tick") {
            ticks.push_back(extent(number(element, "x"), element.attributes.at("text-anchor"), element.text.size(), 10));
        } else if (classOf(element) == "job") {
            bars.emplace_back(number(element, "x"), number(element, "x") + number(element, "width"));
        } else if (element.name == "text" && classOf(element) == "label") {
            ++labels;
            ASSERT_FALSE(bars.empty()) << name;
            std::pair<double, double> label =
                extent(number(element, "x"), element.attributes.at("text-anchor"), element.text.size(), 8.5);
            EXPECT_GE(label.first, bars.back().first) << name << ": the label " << element.text << " leaves its bar";
            EXPECT_LE(label.second, bars.back().second) << name << ": the label " << element.text << " leaves its bar";
        }
    }
    ASSERT_GE(ticks.size(), 2u) << name;
    EXPECT_GE(ticks.front().first, 0) << name;
    EXPECT_LE(ticks.back().second, chartWidth) << name;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        EXPECT_LT(ticks[i - 1].second, ticks[i].first) << name << ": tick label " << i << " overlaps the one before";
    }
    EXPECT_GT(labels, 0) << name << ": no bar has room for its number";
}

// Jobs that fill `span` seconds on one processor: a tenth, a hundredth,
// ... of it, and the rest: numbers that fit on their bars and numbers that
// do not.
std::vector<std::int64_t> partsOf(std::int64_t span) {
    std::vector<std::int64_t> parts;
    std::int64_t left = span;
    for (std::int64_t part = span / 10; part > 0; part /= 10) {
        parts.push_back(part);
        left -= part;
    }
    parts.push_back(left);
    return parts;
}

// Every chart of scheduler-plan on one time axis, at spans from seconds to
// the longest each takes: a job list's and a run's up to the estimates'
// ceiling of a year, lanes with long names (a cluster's) leaving a shorter
// axis; durations up to the end of their 32-bit range, 900000000 s among
// them.
TEST(Charts, LabelsNeverOverlapAtAnyWidthOfTheAxis) {
    for (std::int64_t span : {9LL, 10LL, 57LL, 99LL, 100LL, 3599LL, 86400LL, 999999LL, 1234567LL, 31536000LL}) {
        std::vector<BatchJob> jobs = listOf(partsOf(span));
        JobFilePlan plan;
        planJobList(jobs, {0}, &plan);
        std::string name = std::to_string(span) + " s";
        expectLabelsApart(jobFileChart(plan, nullptr, 0), name + ", the list's chart");

        std::string joblog = kBatchHeader;
        std::string clusterJoblog = kClusterHeader;
        double at = 0;
        for (const BatchJob& job : jobs) {
            char row[256];
            double end = at + static_cast<double>(job.estimate) / 1000 * 0.999;
            std::snprintf(row, sizeof row, "%d,-,0,%.3f,%.3f,0,,x,\n", job.number, at, end);
            joblog += row;
            std::snprintf(row, sizeof row, "%d,-,1023,%.3f,%.3f,0,,x,,a-node-whose-name-takes-half-the-room-%d\n",
                          job.number, at, end, job.number % 2);
            clusterJoblog += row;
            at = end;
        }
        RunLog log = readLog(joblog);
        expectLabelsApart(runChart(log, "run.csv", &plan, 0), name + ", the run's chart");
        expectLabelsApart(runChart(readLog(clusterJoblog), "run.csv", nullptr, 0), name + ", a cluster's run");
    }
    for (std::int64_t span : {9LL, 99LL, 3599LL, 1234567LL, 900000000LL, 2147483647LL}) {
        std::vector<std::int64_t> parts = partsOf(span);
        std::vector<std::int32_t> durations(parts.begin(), parts.end());
        PolicyPlan plans[kPolicyCount];
        planEveryPolicy(durations.data(), static_cast<int>(durations.size()), 1, plans);
        const std::int32_t mask = 1;
        expectLabelsApart(planChart(plans, &mask, 1, nullptr), std::to_string(span) + " s, the durations' chart");
    }
}

}  // namespace
