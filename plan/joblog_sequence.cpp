/*
 * Turns a run's joblog into a printed summary and the chart, trace and CSV asked for, set beside
 * the job list's plans when a list is given. runJoblogPlan reads the log first, plans the list on
 * the log's lanes, and lets runPolicy pick the policy to hold the run against; that index then
 * goes to the table, the chart and the CSV. runFigures supplies both the printed comparison and
 * the chart's title, so the two agree. The log is filled once and only read after that.
 */
#include "plan/joblog_sequence.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/command_line.h"
#include "core/counted.h"
#include "plan/job_file_chart.h"
#include "plan/job_file_run.h"
#include "plan/job_file_sequence.h"
#include "plan/plan_outputs.h"
#include "plan/plan_sequence.h"
#include "plan/run_trace.h"
#include "plan/seconds_text.h"
#include "plan/svg_text.h"
#include "report/standard_output.h"

namespace plan {

namespace {

// A log without rows fails, but one whose last line is cut only gets a warning on standard error
// and goes on with the rows it has.
bool readLog(const char* path, RunLog* log) {
    if (!readRunLogFile(path, log)) return false;
    if (log->rows.empty()) {
        std::fprintf(stderr, "scheduler-plan: %s: no job row to draw\n", path);
        return false;
    }
    if (log->lastLineCut) {
        std::fprintf(stderr, "scheduler-plan: %s: its last line has no line end yet, and is left out\n", path);
    }
    return true;
}

// The list is the one the run ran: every job of the joblog is in it, and
// has a row of the command the list gives it (the older commands of a
// corrected job's failed rows aside). Another list's plan would be drawn
// above the run as if it were the run's.
bool listIsTheRuns(const RunLog& log, const char* joblogPath, const char* listPath,
                   const std::vector<BatchJob>& jobs) {
    // One mark per job of the list, set once some row of the job ran the listed command. A job
    // with no row keeps 0 and is not held against the list, so a run that covered only part of it
    // still passes.
    std::vector<char> matched(jobs.size(), 0);
    for (const RunRow& row : log.rows) {
        if (static_cast<std::size_t>(row.job) > jobs.size()) {
            std::fprintf(stderr, "scheduler-plan: job %d of %s is not in %s, which has %s: the joblog is of "
                                 "another list\n", row.job, joblogPath, listPath,
                         counted(static_cast<long long>(jobs.size()), "job").c_str());
            return false;
        }
        if (row.command == jobs[static_cast<std::size_t>(row.job - 1)].command) {
            matched[static_cast<std::size_t>(row.job - 1)] = 1;
        }
    }
    // A second pass, because a job's matching row may come after its failed ones: with rows "mkae"
    // then "make" for job 2 and "make" in the list, judging row by row would refuse at the first.
    // The pass above has also checked each row's number against the list's length, which the
    // indexing here relies on.
    for (const RunRow& row : log.rows) {
        const BatchJob& job = jobs[static_cast<std::size_t>(row.job - 1)];
        if (matched[static_cast<std::size_t>(row.job - 1)] == 0) {
            std::fprintf(stderr, "scheduler-plan: job %d of %s ran another command than line %d of %s: the joblog "
                                 "is of another list\n", row.job, joblogPath, job.line, listPath);
            return false;
        }
    }
    return true;
}

// The list's plans on the run's lanes, slot k for lane k, as one pool: the
// jobs of a fed cluster go from one queue to whichever slot falls free.
bool planOnLanes(const PlanRequest& request, const RunLog& log, JobFilePlan* plan) {
    std::vector<BatchJob> jobs;
    int given = 0;
    if (!readJobList(request.jobFile, request.historyPath, &jobs, &given)) return false;
    if (!listIsTheRuns(log, request.joblogPath, request.jobFile, jobs)) return false;
    std::vector<int> processors;
    for (const RunLane& lane : log.lanes) processors.push_back(lane.processor);
    planJobList(jobs, processors, plan);
    plan->historyEstimates = given;
    return true;
}

// How many jobs the rows are of: a job run again (--resume, a retry) has
// a row for each run.
long long distinctJobs(const RunLog& log) {
    std::vector<int> jobs;
    jobs.reserve(log.rows.size());
    for (const RunRow& row : log.rows) jobs.push_back(row.job);
    // std::unique drops only neighbouring repeats, hence the sort: rows of jobs 3, 1, 3, 2 become
    // 1, 2, 3, 3 and count as 3 jobs.
    std::sort(jobs.begin(), jobs.end());
    return static_cast<long long>(std::unique(jobs.begin(), jobs.end()) - jobs.begin());
}

// "8 jobs", or "3 jobs in 4 rows".
std::string jobsText(const RunLog& log) {
    long long jobs = distinctJobs(log);
    std::string text = counted(jobs, "job");
    if (jobs != static_cast<long long>(log.rows.size())) {
        text += " in " + counted(static_cast<long long>(log.rows.size()), "row");
    }
    return text;
}

// A bound of 0, as when each job took no time, gives 1.0 instead of a division by zero.
double ratio(double makespan, double bound) { return bound > 0 ? makespan / bound : 1.0; }

void printComparison(const PolicyPlan* plan, const RunFigures& run, std::FILE* out) {
    printOutput(out, "%-28s %12s %8s %7s\n", "", "makespan s", "x bound", "busy %");
    if (plan != nullptr) {
        std::string name = std::string("plan, ") + scheduleTypeName(plan->scheduleType);
        printOutput(out, "%-28s %12s %8.2f %7.1f\n", name.c_str(),
                    planSeconds(*plan, plan->metrics.makespan).c_str(), boundRatio(plan->metrics),
                    plan->metrics.busyPercent);
    }
    printOutput(out, "%-28s %12.3f %8.2f %7.1f\n", "run", run.makespan, ratio(run.makespan, run.lowerBound),
                run.busyPercent);
    // With a plan, the run's ratio above is taken against the plan's bound too, so both rows share
    // the one printed here.
    printOutput(out, "lower bound: %s s, %s\n", (plan != nullptr ? planSeconds(*plan, plan->metrics.lowerBound) : secondsText(run.lowerBound)).c_str(),
                plan != nullptr ? "of the list's estimates" : "of the jobs' measured times on the run's lanes");
}

bool writeOutputs(const PlanRequest& request, const RunLog& log, const JobFilePlan* plan, int type,
                  PlanOutputs* outputs) {
    bool written = true;
    if (outputs->chart.file != nullptr) {
        // The write stands before `&& written`, here and below, so that one failed output does not
        // keep the next from being written.
        written = writePlanOutput(&outputs->chart, runChart(log, request.joblogPath, plan, type)) && written;
    }
    if (outputs->trace.file != nullptr) written = writePlanOutput(&outputs->trace, runTrace(log)) && written;
    if (outputs->csv.file != nullptr && plan != nullptr) {
        // The CSV has one measured run for each job, the last row of it, while the chart and the
        // trace are given the whole log.
        std::vector<MeasuredJob> measured = measuredJobs(log, plan->jobs.size());
        written = writePlanOutput(&outputs->csv, jobFileCsv(*plan, &measured, type)) && written;
    }
    return written;
}

}  // namespace

// Picks the policy whose dispatch order the run's starts fit best, by counting neighbours in that
// order that started in turn. With starts 0, 2 and 1 for jobs 1, 2 and 3, the order 1, 2, 3 has
// one such pair and the order 1, 3, 2 has two, so the latter wins.
int runPolicy(const RunLog& log, const JobFilePlan& plan) {
    // -1 stands for a job without a row; pairs with such a job count for no policy. A job run
    // again keeps the start of its last row.
    std::vector<double> startOf(plan.jobs.size(), -1);
    for (const RunRow& row : log.rows) {
        if (row.job >= 1 && static_cast<std::size_t>(row.job) <= startOf.size()) {
            startOf[static_cast<std::size_t>(row.job - 1)] = row.start;
        }
    }
    int best = 0;
    long long bestAgreeing = -1;
    for (int type = 0; type < kPolicyCount; ++type) {
        long long agreeing = 0;
        const std::vector<int>& order = plan.order[type];
        // Written as i + 1 < size, since size() - 1 would wrap around on an empty order.
        for (std::size_t i = 0; i + 1 < order.size(); ++i) {
            double first = startOf[static_cast<std::size_t>(order[i])];
            double second = startOf[static_cast<std::size_t>(order[i + 1])];
            // Equal starts agree, as jobs dispatched together to several processors may show the
            // same time.
            if (first >= 0 && second >= 0 && first <= second) ++agreeing;
        }
        // Strictly greater, so a tie goes to the lower schedule type; starting from -1, type 0 is
        // the answer when no pair agrees at all.
        if (agreeing > bestAgreeing) {
            best = type;
            bestAgreeing = agreeing;
        }
    }
    return best;
}

// Without a plan the bound comes from the measured times: on two lanes, single-lane rows of 4 s
// and 2 s that both start at 0 give a makespan of 4, 100 * 6 / (4 * 2) = 75 % busy, and a bound of
// max(4, 6 / 2) = 4. With a plan it is the plan's bound, turned from its units into seconds.
RunFigures runFigures(const RunLog& log, const PolicyPlan* plan) {
    RunFigures figures = {};
    double work = 0;
    double longest = 0;
    for (const RunRow& row : log.rows) {
        figures.makespan = std::max(figures.makespan, row.end);
        // A job of several processors keeps each of them busy.
        work += (row.end - row.start) * static_cast<double>(1 + row.otherLanes.size());
        longest = std::max(longest, row.end - row.start);
        // Counts rows, not jobs: a failed try stays counted after a later one succeeds. A
        // timed-out row is in both counts, which is why the summary puts that number in brackets
        // after the failures.
        if (row.mark != BAR_ENDED_WELL) ++figures.failed;
        if (row.mark == BAR_TIMED_OUT) ++figures.timedOut;
    }
    double lanes = static_cast<double>(log.lanes.size());
    figures.busyPercent = figures.makespan > 0 ? 100 * work / (figures.makespan * lanes) : 0;
    figures.lowerBound = plan != nullptr ? static_cast<double>(plan->metrics.lowerBound) / plan->unitsPerSecond
                                         : std::max(longest, work / lanes);
    return figures;
}

std::string runChart(const RunLog& log, const char* name, const JobFilePlan* plan, int type) {
    LaneChart chart;
    appendFormatted(&chart.heading, "%s on %s", jobsText(log).c_str(),
                    counted(static_cast<long long>(log.lanes.size()), "processor").c_str());
    if (log.cluster) chart.heading += " of " + counted(log.nodeCount, "node");
    for (std::size_t k = 0; k < log.lanes.size(); ++k) {
        chart.lanes.push_back(laneName(log.lanes[k]));
        bool newNode = k > 0 && log.lanes[k].node != log.lanes[k - 1].node;
        // The group number rises where the node differs from the lane before: lanes on nodes a, a,
        // b get 0, 0, 1. Lanes of one node must therefore stand together in the log to share a
        // group.
        chart.groups.push_back(k == 0 ? 0 : chart.groups.back() + (newNode ? 1 : 0));
    }
    const PolicyPlan* policy = plan != nullptr ? &plan->plans[type] : nullptr;
    if (plan != nullptr) {
        chart.heading += std::string(", the run under its plan");
        chart.panels.push_back(plannedPanel(*plan, type));
    }
    RunFigures figures = runFigures(log, policy);
    LanePanel run;
    run.id = "run";
    run.title = "run of " + std::string(name) + ": makespan " + secondsText(figures.makespan) + " s";
    appendFormatted(&run.title, ", %.2f x bound, %.1f %% busy", ratio(figures.makespan, figures.lowerBound),
                    figures.busyPercent);
    if (figures.failed > 0) run.title += ", " + std::to_string(figures.failed) + " failed";
    run.makespan = figures.makespan;
    run.lowerBound = figures.lowerBound;
    run.bars.reserve(log.rows.size());
    // The bars keep pointers to the rows' commands, so the rows are taken by reference and the log
    // must stay unchanged until laneChart has made its text.
    for (const RunRow& row : log.rows) {
        run.bars.push_back(LaneBar{row.lane, row.job, row.start, row.end, row.mark, &row.command});
        // A job of several processors gets a bar on each of its lanes, with the same times and
        // mark.
        for (int other : row.otherLanes) {
            run.bars.push_back(LaneBar{other, row.job, row.start, row.end, row.mark, &row.command});
        }
    }
    chart.panels.push_back(std::move(run));
    return laneChart(chart);
}

int runJoblogPlan(const PlanRequest& request) {
    if (!refuseOverwrites(request)) return PLAN_USAGE_SHOWN;
    RunLog log;
    if (!readLog(request.joblogPath, &log)) return PLAN_USAGE_SHOWN;
    JobFilePlan plan;
    bool planned = request.jobFile != nullptr;
    if (planned && !planOnLanes(request, log, &plan)) return PLAN_USAGE_SHOWN;
    // Without a list the index is a mere placeholder: the calls below get a null plan and do not
    // use it to pick one.
    int type = planned ? runPolicy(log, plan) : 0;

    std::FILE* out = peopleStream(request);
    RunFigures figures = runFigures(log, planned ? &plan.plans[type] : nullptr);
    printOutput(out, "%s of %s on %s", jobsText(log).c_str(), request.joblogPath,
                counted(static_cast<long long>(log.lanes.size()), "processor").c_str());
    if (log.cluster) printOutput(out, " of %s", counted(log.nodeCount, "node").c_str());
    printOutput(out, ", %d failed", figures.failed);
    if (figures.timedOut > 0) printOutput(out, " (%d timed out)", figures.timedOut);
    printOutput(out, "\n");
    if (log.laterRows > 0) {
        printOutput(out, "%s of runs appended later placed by their wall-clock start\n",
                    counted(log.laterRows, "row").c_str());
    }
    if (planned) {
        printPlanTable(plan.plans, out);
        printOutput(out, "the run followed %s: its jobs started in that policy's order\n", scheduleTypeName(type));
    }
    printComparison(planned ? &plan.plans[type] : nullptr, figures, out);
    flushOutput(out);
    PlanOutputs outputs;
    // Opened only now, so a joblog or list refused above returns before any output is opened, and
    // the summary has been printed even if opening fails.
    if (!openPlanOutputs(request, &outputs)) return PLAN_FAILURE_REPORTED;
    bool written = writeOutputs(request, log, planned ? &plan : nullptr, type, &outputs);
    return finalPlanStatus(written ? PLAN_DONE : PLAN_FAILURE_REPORTED);
}

}  // namespace plan
