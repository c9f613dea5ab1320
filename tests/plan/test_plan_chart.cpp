// The chart read back as XML: well-formed, one panel per policy (and one for
// a measured run), one lane label per processor and one bar per job in each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plan/plan_chart.h"
#include "plan/xml_reader.h"

namespace {

using namespace plan;

// The elements of `elements` named `name` inside the element at `panel`,
// at any depth.
std::vector<const XmlElement*> inside(const std::vector<XmlElement>& elements, int panel, const char* name) {
    // The result holds pointers into `elements`, so the caller has to keep that vector alive and
    // unchanged while it uses them. They come out in document order, which the lane label
    // comparison relies on.
    std::vector<const XmlElement*> found;
    for (const XmlElement& element : elements) {
        // The walk starts at the parent, so the panel never counts as being inside itself. It ends
        // either at the panel or at a negative index, above the root.
        int parent = element.parent;
        while (parent >= 0 && parent != panel) parent = elements[static_cast<std::size_t>(parent)].parent;
        if (parent == panel && element.name == name) found.push_back(&element);
    }
    return found;
}

// The panels of a chart, by id.
std::vector<std::pair<std::string, int>> panelsOf(const std::vector<XmlElement>& elements) {
    // The int in each pair is the panel's index in `elements`, the form in which `inside` takes
    // it. Panels keep their document order, so the tests can compare them by position.
    std::vector<std::pair<std::string, int>> panels;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto kind = elements[i].attributes.find("class");
        if (elements[i].name == "g" && kind != elements[i].attributes.end() && kind->second == "panel") {
            panels.emplace_back(elements[i].attributes.at("id"), static_cast<int>(i));
        }
    }
    return panels;
}

// `readXml` returns an empty string for a document it accepts and a non-empty one otherwise. The
// broken documents cover tags left open, a repeated attribute, an unquoted value, a bare
// ampersand, an entity XML does not predefine, a second root, text after the root, an unclosed
// comment and empty input.
TEST(XmlReader, RejectsWhatIsNotWellFormed) {
    const std::vector<XmlElement> none;
    const char* const broken[] = {
        "<svg><g></svg>",
        "<svg><g></g>",
        "<svg a=\"1\" a=\"2\"/>",
        "<svg a=1/>",
        "<svg><text>a & b</text></svg>",
        "<svg><text>&nbsp;</text></svg>",
        "<svg/><svg/>",
        "<svg>x</svg>y",
        "<svg><!-- no end </svg>",
        "",
    };
    for (const char* document : broken) {
        std::vector<XmlElement> elements;
        EXPECT_NE(readXml(document, &elements), "") << document;
    }
    std::vector<XmlElement> elements;
    // The counterpart that has to pass: a declaration, single quotes, a comment, character
    // references and a newline after the root.
    EXPECT_EQ(readXml("<?xml version=\"1.0\"?>\n<svg a='1'><!-- c --><t b=\"&lt;&#65;\">x &amp; y</t></svg>\n",
                      &elements),
              "");
    // The declaration and the comment add no elements, so `svg` is element 0 and `t` is element 1.
    // This must be an ASSERT because the next lines index element 1.
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[1].attributes.at("b"), "<A");
    EXPECT_EQ(elements[1].text, "x & y");
    EXPECT_EQ(elements[1].parent, 0);
}

struct ChartCase {
    const char* name;
    std::vector<std::int32_t> jobs;
    // One mask per processor, in lane order; the size of this vector is the number of lanes.
    std::vector<std::int32_t> laneMasks;
    int measuredType;  // -1: no measured run
};

TEST(PlanChart, OnePanelPerPolicyOneLanePerProcessorOneBarPerJob) {
    const ChartCase cases[] = {
        {"the README's list on three processors", {9, 2, 7, 1, 5, 3, 8, 4, 6, 2}, {0x1, 0x2, 0x4}, -1},
        {"one job on one processor", {5}, {0x8}, -1},
        {"more processors than jobs", {3, 1}, {0x1, 0x2, 0x4, 0x8000}, -1},
        {"jobs that take no time", {0, -2, 0}, {0x1, 0x2}, -1},
        {"durations beyond 32 bits in sum", {INT32_MAX, INT32_MAX, 1}, {0x1}, -1},
        {"a measured run under its policy", {4, 3, 2, 1}, {0x4, 0x10}, 2},
        {"many jobs: more bars than labels fit", std::vector<std::int32_t>(300, 1), {0x1, 0x2}, 0},
    };
    for (const ChartCase& c : cases) {
        int laneCount = static_cast<int>(c.laneMasks.size());
        PolicyPlan plans[kPolicyCount];
        planEveryPolicy(c.jobs.data(), static_cast<int>(c.jobs.size()), laneCount, plans);
        MeasuredRun run = {c.measuredType, {}, 0.0, 0, 0};
        if (c.measuredType >= 0) {
            // The run as planned, each launch a little late.
            const PolicyPlan& plan = plans[c.measuredType];
            // `plan.jobs` and `plan.plan` run in parallel: entry i of one is the duration, entry i
            // of the other its start and slot. The slot is a lane index, so it has to go through
            // `laneMasks` to become the mask that a launch records.
            for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
                double at = static_cast<double>(plan.plan[i].start) + 0.01;
                run.launches.push_back({static_cast<std::int32_t>(plan.jobs[i]), c.laneMasks[static_cast<std::size_t>(plan.plan[i].slot)], at});
            }
            // Ending 0.02 s after the planned makespan keeps the end later than each launch, which
            // is only 0.01 s late.
            run.end = static_cast<double>(plan.metrics.makespan) + 0.02;
        }
        std::string chart = planChart(plans, c.laneMasks.data(), laneCount, c.measuredType >= 0 ? &run : nullptr);

        std::vector<XmlElement> elements;
        ASSERT_EQ(readXml(chart, &elements), "") << c.name;
        ASSERT_EQ(elements[0].name, "svg") << c.name;
        std::vector<std::string> expectedIds = {"planned-0", "planned-1", "planned-2"};
        if (c.measuredType >= 0) {
            // The measured panel belongs directly after the planned panel of its policy. For type
            // 0 it is inserted at index 1, between planned-0 and planned-1; for type 2 at index 3,
            // which is the end.
            expectedIds.insert(expectedIds.begin() + c.measuredType + 1, "measured-" + std::to_string(c.measuredType));
        }
        std::vector<std::pair<std::string, int>> panels = panelsOf(elements);
        // The loop below indexes `expectedIds` by panel, so a wrong count has to stop the test
        // here.
        ASSERT_EQ(panels.size(), expectedIds.size()) << c.name;
        for (std::size_t p = 0; p < panels.size(); ++p) {
            EXPECT_EQ(panels[p].first, expectedIds[p]) << c.name;
            // Jobs too short to draw apart are in a busy band, which counts them.
            int bars = 0;
            // Bars and the job counts of busy bands are added up, so the 300-job case must reach
            // 300 however the chart splits them. Rects of other classes, or of none, don't count.
            for (const XmlElement* rect : inside(elements, panels[p].second, "rect")) {
                auto kind = rect->attributes.find("class");
                if (kind == rect->attributes.end()) continue;
                if (kind->second == "job") ++bars;
                if (kind->second == "busy") bars += std::stoi(rect->attributes.at("data-jobs"));
            }
            EXPECT_EQ(bars, static_cast<int>(c.jobs.size())) << c.name << ", panel " << panels[p].first;
            std::vector<std::string> labels;
            for (const XmlElement* text : inside(elements, panels[p].second, "text")) {
                auto kind = text->attributes.find("class");
                if (kind != text->attributes.end() && kind->second == "lane") labels.push_back(text->text);
            }
            std::vector<std::string> expectedLabels;
            for (std::int32_t mask : c.laneMasks) {
                char label[16];
                // The precision gives at least four hex digits and the # flag adds the prefix, so
                // 0x1 becomes 0x0001 and 0x8000 stays as it is.
                std::snprintf(label, sizeof label, "%#6.4x", static_cast<unsigned>(mask));
                expectedLabels.push_back(label);
            }
            // Comparing whole vectors checks the order of the lanes as well as their number,
            // including lanes that got no job.
            EXPECT_EQ(labels, expectedLabels) << c.name << ", panel " << panels[p].first;
        }
    }
}

// The chart of `jobs` on `laneCount` processors, read back.
std::vector<XmlElement> chartOf(const std::vector<std::int32_t>& jobs, int laneCount) {
    // Each lane gets a bit of its own: three lanes have the masks 1, 2 and 4. Keep `laneCount` at
    // 31 or less so that the shift stays a positive int.
    std::vector<std::int32_t> masks;
    for (int lane = 0; lane < laneCount; ++lane) masks.push_back(1 << lane);
    PolicyPlan plans[kPolicyCount];
    planEveryPolicy(jobs.data(), static_cast<int>(jobs.size()), laneCount, plans);
    std::vector<XmlElement> elements;
    // A gtest ASSERT can't be used in a function that returns a value, so a failed read is
    // recorded and the caller still gets whatever was read. Callers therefore check their counts
    // before relying on the elements.
    EXPECT_EQ(readXml(planChart(plans, masks.data(), laneCount, nullptr), &elements), "");
    return elements;
}

// Compares the whole attribute, so an element with several classes in it would not match.
bool hasClass(const XmlElement& element, const char* name) {
    auto kind = element.attributes.find("class");
    return kind != element.attributes.end() && kind->second == name;
}

// Two maps, filled across all three panels, check the pairing in both directions: one fill for
// each duration and one duration for each fill.
TEST(PlanChart, EachDurationHasAColourOfItsOwnInEveryPanelAndItsNumberWhereItFits) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> jobs;
    };
    const Case cases[] = {
        {"the README's ten jobs, nine durations", {9, 2, 7, 1, 5, 3, 8, 4, 6, 2}},
        {"seven durations", {7, 1, 6, 2, 5, 3, 4}},
        {"twelve durations, some bars too narrow for a label", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 120}},
    };
    for (const Case& c : cases) {
        std::vector<XmlElement> elements = chartOf(c.jobs, 3);
        std::vector<std::int32_t> distinct = c.jobs;
        std::sort(distinct.begin(), distinct.end());
        // `unique` drops only neighbouring duplicates, hence the sort before it. The ten jobs of
        // the first case hold 2 twice and leave nine durations.
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        std::map<std::string, std::set<std::string>> durationsOfFill;
        std::map<std::string, std::set<std::string>> fillsOfDuration;
        int bars = 0;
        int labelled = 0;
        int roomy = 0;
        // Goes by index because the checks depend on document order: the bar at i, its tooltip at
        // i + 1 and, if present, its label at i + 2.
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (!hasClass(elements[i], "job")) continue;
            ++bars;
            // Its tooltip: "9 s job, 0 s to 9 s".
            std::string seconds = elements[i + 1].text.substr(0, elements[i + 1].text.find(' '));
            const std::string& fill = elements[i].attributes.at("fill");
            durationsOfFill[fill].insert(seconds);
            fillsOfDuration[seconds].insert(fill);
            // At most 8.5 px a digit of the label's type, and room on either side.
            bool room = std::stod(elements[i].attributes.at("width")) >= 8.5 * static_cast<double>(seconds.size()) + 6;
            // One digit needs a bar of 14.5 px, two digits 23 px and three digits 31.5 px.
            roomy += room ? 1 : 0;
            // A bar's label, where it has one, is the text element right after it.
            bool label = i + 2 < elements.size() && hasClass(elements[i + 2], "label");
            if (label) {
                EXPECT_EQ(elements[i + 2].text, seconds) << c.name;
                ++labelled;
            }
            // Fails both ways: for a label squeezed into a narrow bar and for a wide bar left
            // without one.
            EXPECT_EQ(label, room) << c.name << ", the bar of " << seconds << " s";
        }
        // Each job must have its own bar in each of the three panels, so these cases must not lead
        // to jobs being merged into a busy band.
        ASSERT_EQ(bars, 3 * static_cast<int>(c.jobs.size())) << c.name;
        EXPECT_EQ(fillsOfDuration.size(), distinct.size()) << c.name;
        for (const auto& fills : fillsOfDuration) EXPECT_EQ(fills.second.size(), 1u) << c.name << ", " << fills.first;
        for (const auto& durations : durationsOfFill) {
            EXPECT_EQ(durations.second.size(), 1u) << c.name << ", " << durations.first;
        }
        EXPECT_EQ(labelled, roomy) << c.name;
        // Without this, a chart with no labels and only narrow bars would pass the checks above.
        EXPECT_GT(labelled, 0) << c.name;
    }
}

TEST(PlanChart, EveryPanelDrawsTheLowerBound) {
    struct Case {
        std::vector<std::int32_t> jobs;
        int processors;
        const char* bound;
    };
    // The expected bound is the larger of the longest job and the total work divided by the
    // processors, rounded up. The first case has 47 s of work, and 47 / 3 gives 16; the third has
    // 23 s, which gives 8, so the 20 s job decides. Zero and negative durations give 0.
    const Case cases[] = {
        {{9, 2, 7, 1, 5, 3, 8, 4, 6, 2}, 3, "lower bound: 16 s"},  // the work over three processors
        {{5, 5, 4, 4, 3, 3, 3}, 3, "lower bound: 9 s"},            // longest first takes 11 s
        {{1, 20, 2}, 3, "lower bound: 20 s"},                      // the longest job
        {{0, -4}, 2, "lower bound: 0 s"},
    };
    for (const Case& c : cases) {
        std::vector<XmlElement> elements = chartOf(c.jobs, c.processors);
        std::vector<std::pair<std::string, int>> panels = panelsOf(elements);
        ASSERT_EQ(panels.size(), 3u);
        for (const auto& panel : panels) {
            std::vector<const XmlElement*> bounds;
            for (const XmlElement* line : inside(elements, panel.second, "line")) {
                if (hasClass(*line, "bound")) bounds.push_back(line);
            }
            ASSERT_EQ(bounds.size(), 1u) << c.bound << ", " << panel.first;
            std::vector<const XmlElement*> titles = inside(elements, panel.second, "title");
            // Bars have tooltips too, so the panel holds many titles and the bound's text only has
            // to be among them.
            EXPECT_TRUE(std::any_of(titles.begin(), titles.end(),
                                    [&](const XmlElement* title) { return title->text == c.bound; }))
                << c.bound << ", " << panel.first;
        }
    }
}

}  // namespace
