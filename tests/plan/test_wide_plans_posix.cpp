// scheduler-plan --jobs with jobs of several processors: the plan draws a
// job across its lanes, and a run whose estimates hold starts each job when
// and where its plan says.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "batch/joblog_reader.h"
#include "core/job_widths.h"
#include "plan/job_file_chart.h"
#include "plan/job_file_plan.h"
#include "platform/platform.h"
#include "support/child_process.h"
#include "support/program_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(WidePlans, AJobOfSeveralProcessorsHasABarOnEachOfItsLanes) {
    std::vector<BatchJob> jobs(3);
    const int widths[] = {3, 1, 2};
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].number = static_cast<int>(i) + 1;
        jobs[i].estimate = 2000;
        jobs[i].cpus = widths[i];
        jobs[i].command = "job " + std::to_string(i + 1);
    }
    plan::JobFilePlan planned;
    plan::planJobList(jobs, {0, 1, 2, 5}, &planned);
    plan::LanePanel panel = plan::plannedPanel(planned, 0);
    std::map<int, std::vector<int>> lanes;
    for (const plan::LaneBar& bar : panel.bars) lanes[bar.number].push_back(bar.lane);
    EXPECT_EQ(lanes[1], (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(lanes[2], (std::vector<int>{3}));
    EXPECT_EQ(lanes[3], (std::vector<int>{0, 1}));
    // The bound counts each job's processors: 12 s of work on 4.
    EXPECT_EQ(planned.plans[0].metrics.lowerBound, 3000);
    EXPECT_EQ(planned.plans[0].metrics.makespan, 4000);
}

class WidePlanRun : public ::testing::Test {
protected:
    fs::path folder;
    fs::path plan;

    void SetUp() override {
        std::string planName = fs::path(PLAN_PATH).filename().string();
        std::string batchName = "scheduler-batch" + planName.substr(std::string("scheduler-plan").size());
        ProgramFolder made = makeProgramFolder({{PLAN_PATH, planName}, {BATCH_PATH, batchName}});
        folder = made.path;
        plan = folder / planName;
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// On four processors: a job of three for 2 s, then a job of four, which
// waits for it; a 1 s job started early on the fourth, and a 1.5 s one that
// would end after the job of four's reservation, which does not.
TEST_F(WidePlanRun, ARunWhoseEstimatesHoldStartsEachJobWhenAndWhereItsPlanSays) {
    std::vector<int> processors = usableProcessors();
    if (processors.size() < 4) GTEST_SKIP() << "needs 4 processors, has " << processors.size();
    processors.resize(4);
    std::ofstream(folder / "jobs") << "2x3 sleep 2\n1x4 sleep 1\n1 sleep 1\n1.5 sleep 1.5\n";
    RunOptions options;
    options.processors = processors;
    ProgramRun result = runAsText(plan.string(),
                                  {"--jobs", (folder / "jobs").string(), "--run", "0", "--quiet", "--csv",
                                   (folder / "plan.csv").string(), "--svg", (folder / "run.svg").string()},
                                  options);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<JoblogRecord> rows;
    ASSERT_EQ(readJoblogText(readWhole(folder / "plan.csv"), TEXT_LINE_END, &rows), "");
    std::map<int, double> plannedStart;
    int held = 0;
    for (const JoblogRecord& row : rows) {
        if (row.at("policy") != "first come first serve") continue;
        ++held;
        int job = std::stoi(row.at("job"));
        SCOPED_TRACE("job " + std::to_string(job));
        EXPECT_EQ(row.at("measured_processor"), row.at("processor"));
        double start = std::stod(row.at("start_s"));
        plannedStart[job] = start;
        // The planned starts are a second or more apart, or the same.
        EXPECT_LT(std::fabs(std::stod(row.at("measured_start_s")) - start), 0.5);
    }
    EXPECT_EQ(held, 4);
    EXPECT_EQ(plannedStart, (std::map<int, double>{{1, 0}, {2, 2}, {3, 0}, {4, 3}}));
    EXPECT_NE(result.out.find("lower bound: 3.125 s, the longest job 2.000 s, 12.500 s of work on 4 processors"),
              std::string::npos)
        << result.out;
    // The measured panel draws the job of four on its four lanes, as the
    // planned panel above it does.
    std::string svg = readWhole(folder / "run.svg");
    std::size_t measured = svg.find("<g class=\"panel\" id=\"measured-0\">");
    ASSERT_NE(measured, std::string::npos);
    auto barsOf = [&](std::size_t from, std::size_t to, const std::string& title) {
        int count = 0;
        for (std::size_t at = svg.find(title, from); at < to; at = svg.find(title, at + 1)) ++count;
        return count;
    };
    std::size_t planned = svg.find("<g class=\"panel\" id=\"planned-0\">");
    ASSERT_NE(planned, std::string::npos);
    EXPECT_EQ(barsOf(planned, measured, "<title>job 2: sleep 1,"), 4);
    EXPECT_EQ(barsOf(measured, svg.find("</g>", measured), "<title>job 2: sleep 1,"), 4);
}

}  // namespace
