/*
 * Plans one job list under each schedule type and prints the results side by side. planEveryPolicy
 * fills the array of plans, and the other functions only read it, so it has to run, or the plans
 * be filled some other way, before them. Times stay integers in the plan's own unit and become
 * seconds only as text is made.
 */
#include "plan/policy_plans.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/command_line.h"
#include "core/numbers.h"
#include "core/ordering.h"
#include "plan/seconds_text.h"
#include "report/standard_output.h"

namespace plan {

void planEveryPolicy(const std::int32_t* jobs, int jobCount, int processorCount, PolicyPlan* plans) {
    for (int type = 0; type < kPolicyCount; ++type) {
        PolicyPlan& policy = plans[type];
        policy.scheduleType = type;
        policy.processorCount = processorCount;
        // Each type orders a fresh copy, so no policy starts from the order another one left. The
        // copy is 32-bit for orderJobs and is widened afterwards to the 64-bit durations that
        // planJobs takes.
        std::vector<std::int32_t> ordered(jobs, jobs + jobCount);
        orderJobs(ordered.data(), jobCount, type);
        policy.jobs.assign(ordered.begin(), ordered.end());
        policy.unitsPerSecond = 1;
        policy.wholeSeconds = true;
        policy.plan.resize(static_cast<std::size_t>(jobCount));
        planJobs(policy.jobs.data(), jobCount, processorCount, policy.plan.data());
        policy.metrics = measurePlan(policy.jobs.data(), policy.plan.data(), jobCount, processorCount,
                                     policy.unitsPerSecond);
    }
}

// Replays the plan job by job, keeping when each slot falls free. On two processors, durations 3,
// 3, 2 leave both slots free at 3 when job 2 starts, so the answer is 2; durations 3, 5, 2 leave
// one slot free at 3, so it is -1.
int firstTiedChoice(const PolicyPlan& policy) {
    // The first fill goes by slot order, whatever the ends.
    int count = static_cast<int>(policy.jobs.size());
    std::vector<std::int64_t> freeAt(static_cast<std::size_t>(policy.processorCount), 0);
    for (int i = 0; i < count; ++i) {
        const PlannedJob& job = policy.plan[static_cast<std::size_t>(i)];
        if (i >= policy.processorCount) {
            int together = 0;
            // The job's own slot is among those counted, so a count of 1 is no tie.
            for (std::int64_t at : freeAt) together += at == job.start ? 1 : 0;
            if (together > 1) return i;
        }
        // Updated only after the check, so that a job is compared with the ends of the jobs before
        // it and not with its own.
        freeAt[static_cast<std::size_t>(job.slot)] = job.end;
    }
    return -1;
}

bool finishesFirst(const PolicyPlan* plans, int type) {
    for (int other = 0; other < kPolicyCount; ++other) {
        // The comparison is strict, so equal makespans all pass: with 7, 7 and 9, types 0 and 1
        // finish first. At least one type therefore always does, which the table's last figure
        // relies on.
        if (plans[other].metrics.makespan < plans[type].metrics.makespan) return false;
    }
    return true;
}

namespace {

// This is part of the row type that printColumns takes, so the heading and the figures filled in
// below must change with it.
constexpr int kTableColumns = 6;

// Each column as wide as its header or its widest figure, whichever is wider,
// so that figures of any size keep the columns apart.
void printColumns(std::FILE* out, const std::string (*rows)[kTableColumns], int rowCount) {
    std::size_t widths[kTableColumns] = {};
    for (int row = 0; row < rowCount; ++row) {
        for (int column = 0; column < kTableColumns; ++column) {
            widths[column] = std::max(widths[column], rows[row][column].size());
        }
    }
    for (int row = 0; row < rowCount; ++row) {
        // The policy's name is aligned left, the figures right.
        printOutput(out, "%-*s", static_cast<int>(widths[0]), rows[row][0].c_str());
        for (int column = 1; column < kTableColumns; ++column) {
            printOutput(out, "  %*s", static_cast<int>(widths[column]), rows[row][column].c_str());
        }
        printOutput(out, "\n");
    }
}

// The format must take exactly one double; text beyond 63 characters is cut.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// What the lower bound is made of: the longest job, and the work (each
// job's duration times its processors) spread evenly over the processors.
void printBoundLine(const PolicyPlan& any, std::FILE* out) {
    std::int64_t longest = 0;
    std::int64_t work = 0;
    for (std::size_t i = 0; i < any.jobs.size(); ++i) {
        std::int64_t duration = any.jobs[i];
        longest = std::max(longest, duration);
        // Plans without widths give each job one processor.
        int width = any.widths.empty() ? 1 : any.widths[i];
        // Adding the duration once per processor puts each step through addCapped, where a plain
        // product could overflow first. A job of 4 s on 3 processors adds 12 s; a negative
        // duration adds nothing.
        for (int k = 0; k < width; ++k) work = addCapped(work, std::max<std::int64_t>(duration, 0));
    }
    printOutput(out, "lower bound: %s s, the longest job %s s, %s s of work on %d processor%s\n",
                planSeconds(any, any.metrics.lowerBound).c_str(), planSeconds(any, longest).c_str(),
                planSeconds(any, work).c_str(), any.processorCount, any.processorCount == 1 ? "" : "s");
}

}  // namespace

void printPlanTable(const PolicyPlan* plans, std::FILE* out) {
    // Row 0 is the heading, so policy type T goes in row 1 + T, and the heading counts towards the
    // column widths too.
    std::string rows[1 + kPolicyCount][kTableColumns] = {
        {"policy", "makespan s", "x bound", "mean completion s", "mean waiting s", "busy %"}};
    for (int type = 0; type < kPolicyCount; ++type) {
        const PlanMetrics& m = plans[type].metrics;
        std::string* row = rows[1 + type];
        row[0] = scheduleTypeName(type);
        // Held as a double so that the means keep their fractions when divided: 2500 at 1000 units
        // per second prints as 2.50.
        double unit = plans[type].unitsPerSecond;
        row[1] = planSeconds(plans[type], m.makespan);
        row[2] = formatted("%.2f", boundRatio(m));
        row[3] = formatted("%.2f", m.meanCompletion / unit);
        row[4] = formatted("%.2f", m.meanWaiting / unit);
        row[5] = formatted("%.1f", m.busyPercent);
    }
    printColumns(out, rows, 1 + kPolicyCount);
    // "a", "a and b", "a, b and c".
    int count = 0;
    for (int type = 0; type < kPolicyCount; ++type) count += finishesFirst(plans, type) ? 1 : 0;
    printOutput(out, "finishes first:");
    int named = 0;
    for (int type = 0; type < kPolicyCount; ++type) {
        if (!finishesFirst(plans, type)) continue;
        // The first name is tested for before the last, because with a single winner it is both
        // and must not get " and ".
        const char* separator = named == 0 ? " " : (named == count - 1 ? " and " : ", ");
        printOutput(out, "%s%s", separator, scheduleTypeName(type));
        ++named;
    }
    // The policies named share one makespan, so the first one's figure stands for them all and the
    // loop stops there.
    for (int type = 0; type < kPolicyCount; ++type) {
        if (!finishesFirst(plans, type)) continue;
        printOutput(out, ", %s s\n", planSeconds(plans[type], plans[type].metrics.makespan).c_str());
        break;
    }
    // Any of the plans would do where they hold the same jobs in different orders, since the
    // longest job and the total work do not depend on order.
    printBoundLine(plans[0], out);
    flushOutput(out);
}

std::string planSeconds(const PolicyPlan& policy, std::int64_t value) {
    return secondsText(value, policy.unitsPerSecond, policy.wholeSeconds);
}

}  // namespace plan
