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
    std::vector<const XmlElement*> found;
    for (const XmlElement& element : elements) {
        int parent = element.parent;
        while (parent >= 0 && parent != panel) parent = elements[static_cast<std::size_t>(parent)].parent;
        if (parent == panel && element.name == name) found.push_back(&element);
    }
    return found;
}

// The panels of a chart, by id.
std::vector<std::pair<std::string, int>> panelsOf(const std::vector<XmlElement>& elements) {
    std::vector<std::pair<std::string, int>> panels;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto kind = elements[i].attributes.find("class");
        if (elements[i].name == "g" && kind != elements[i].attributes.end() && kind->second == "panel") {
            panels.emplace_back(elements[i].attributes.at("id"), static_cast<int>(i));
        }
    }
    return panels;
}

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
    EXPECT_EQ(readXml("<?xml version=\"1.0\"?>\n<svg a='1'><!-- c --><t b=\"&lt;&#65;\">x &amp; y</t></svg>\n",
                      &elements),
              "");
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[1].attributes.at("b"), "<A");
    EXPECT_EQ(elements[1].text, "x & y");
    EXPECT_EQ(elements[1].parent, 0);
}

struct ChartCase {
    const char* name;
    std::vector<std::int32_t> jobs;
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
            for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
                double at = static_cast<double>(plan.plan[i].start) + 0.01;
                run.launches.push_back({static_cast<std::int32_t>(plan.jobs[i]), c.laneMasks[static_cast<std::size_t>(plan.plan[i].slot)], at});
            }
            run.end = static_cast<double>(plan.metrics.makespan) + 0.02;
        }
        std::string chart = planChart(plans, c.laneMasks.data(), laneCount, c.measuredType >= 0 ? &run : nullptr);

        std::vector<XmlElement> elements;
        ASSERT_EQ(readXml(chart, &elements), "") << c.name;
        ASSERT_EQ(elements[0].name, "svg") << c.name;
        std::vector<std::string> expectedIds = {"planned-0", "planned-1", "planned-2"};
        if (c.measuredType >= 0) {
            expectedIds.insert(expectedIds.begin() + c.measuredType + 1, "measured-" + std::to_string(c.measuredType));
        }
        std::vector<std::pair<std::string, int>> panels = panelsOf(elements);
        ASSERT_EQ(panels.size(), expectedIds.size()) << c.name;
        for (std::size_t p = 0; p < panels.size(); ++p) {
            EXPECT_EQ(panels[p].first, expectedIds[p]) << c.name;
            int bars = 0;
            for (const XmlElement* rect : inside(elements, panels[p].second, "rect")) {
                auto kind = rect->attributes.find("class");
                bars += kind != rect->attributes.end() && kind->second == "job" ? 1 : 0;
            }
            EXPECT_EQ(bars, static_cast<int>(c.jobs.size())) << c.name << ", panel " << panels[p].first;
            std::vector<std::string> labels;
            for (const XmlElement* text : inside(elements, panels[p].second, "text")) {
                if (text->text.rfind("0x", 0) == 0) labels.push_back(text->text);
            }
            std::vector<std::string> expectedLabels;
            for (std::int32_t mask : c.laneMasks) {
                char label[16];
                std::snprintf(label, sizeof label, "%#6.4x", static_cast<unsigned>(mask));
                expectedLabels.push_back(label);
            }
            EXPECT_EQ(labels, expectedLabels) << c.name << ", panel " << panels[p].first;
        }
    }
}

// The chart of `jobs` on `laneCount` processors, read back.
std::vector<XmlElement> chartOf(const std::vector<std::int32_t>& jobs, int laneCount) {
    std::vector<std::int32_t> masks;
    for (int lane = 0; lane < laneCount; ++lane) masks.push_back(1 << lane);
    PolicyPlan plans[kPolicyCount];
    planEveryPolicy(jobs.data(), static_cast<int>(jobs.size()), laneCount, plans);
    std::vector<XmlElement> elements;
    EXPECT_EQ(readXml(planChart(plans, masks.data(), laneCount, nullptr), &elements), "");
    return elements;
}

bool hasClass(const XmlElement& element, const char* name) {
    auto kind = element.attributes.find("class");
    return kind != element.attributes.end() && kind->second == name;
}

TEST(PlanChart, EachDurationHasAColourOfItsOwnOrItsNumberOnEveryBar) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> jobs;
        bool shared;  // more durations than colours
    };
    const Case cases[] = {
        {"the README's ten jobs, nine durations", {9, 2, 7, 1, 5, 3, 8, 4, 6, 2}, true},
        {"seven durations", {7, 1, 6, 2, 5, 3, 4}, false},
        {"twelve durations, some bars too narrow for a bold label", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 120}, true},
    };
    for (const Case& c : cases) {
        std::vector<XmlElement> elements = chartOf(c.jobs, 3);
        std::vector<std::int32_t> distinct = c.jobs;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        std::map<std::string, std::set<std::string>> durationsOfFill;
        int bars = 0;
        int labelled = 0;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (!hasClass(elements[i], "job")) continue;
            ++bars;
            std::string seconds = elements[i + 1].text.substr(0, elements[i + 1].text.find(' '));
            durationsOfFill[elements[i].attributes.at("fill")].insert(seconds);
            // A bar's label, where it has one, is the text element right after it.
            if (i + 2 < elements.size() && elements[i + 2].name == "text" && elements[i + 2].text == seconds) ++labelled;
        }
        ASSERT_EQ(bars, 3 * static_cast<int>(c.jobs.size())) << c.name;
        int legends = 0;
        for (const XmlElement& element : elements) legends += hasClass(element, "legend") ? 1 : 0;
        if (!c.shared) {
            EXPECT_EQ(durationsOfFill.size(), distinct.size()) << c.name;
            for (const auto& fill : durationsOfFill) EXPECT_EQ(fill.second.size(), 1u) << c.name << ", " << fill.first;
            EXPECT_EQ(legends, 0) << c.name;
        } else {
            EXPECT_EQ(labelled, bars) << c.name;
            EXPECT_EQ(legends, 1) << c.name;
        }
    }
}

TEST(PlanChart, EveryPanelDrawsTheLowerBound) {
    struct Case {
        std::vector<std::int32_t> jobs;
        int processors;
        const char* bound;
    };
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
            EXPECT_TRUE(std::any_of(titles.begin(), titles.end(),
                                    [&](const XmlElement* title) { return title->text == c.bound; }))
                << c.bound << ", " << panel.first;
        }
    }
}

TEST(PlanChart, AxisLabelsNeverOverlap) {
    // At most 10 px a character of the axis's 16 px type.
    for (std::int32_t makespan : {9, 99, 3600, 3599, 99999, 1234567}) {
        std::vector<XmlElement> elements = chartOf({makespan}, 1);
        std::vector<std::pair<double, double>> spans;
        for (const XmlElement& element : elements) {
            if (element.name != "text" || element.text.size() < 3) continue;
            if (element.text.compare(element.text.size() - 2, 2, " s") != 0) continue;
            if (element.text.find_first_not_of("0123456789 s") != std::string::npos) continue;
            double x = std::stod(element.attributes.at("x"));
            double width = 10.0 * static_cast<double>(element.text.size());
            const std::string& anchor = element.attributes.at("text-anchor");
            double left = anchor == "end" ? x - width : anchor == "middle" ? x - width / 2 : x;
            spans.emplace_back(left, left + width);
        }
        ASSERT_GE(spans.size(), 2u) << makespan;
        for (std::size_t i = 1; i < spans.size(); ++i) {
            EXPECT_LT(spans[i - 1].second, spans[i].first) << makespan << " s: label " << i << " overlaps the one before";
        }
        EXPECT_LE(spans.back().second, 720.0) << makespan;
    }
}

}  // namespace
