#include "plan/job_file_run.h"
#include "plan/plan_run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/exit_statuses.h"
#include "plan/seconds_text.h"
#include "platform/platform.h"
#include "report/failure.h"
#include "report/standard_output.h"
#include "tools/child.h"

namespace plan {

namespace {

// A joblog path of this process's own in the system's temporary folder.
std::string temporaryJoblog() {
    // With an error code given, a missing temporary folder does not throw: the path comes back
    // empty and the joblog's name is then relative to the current directory.
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = "scheduler-plan-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(now) + ".csv";
    return (folder / name).string();
}

// Runs `arguments`, its output passed through to `out`; false with the
// failure said. An interrupt that ended the run is set in `interrupt`
// (0: none), for the caller to end by once it has cleaned up.
bool runPassingThrough(const char* const* arguments, std::FILE* out, int* status, int* interrupt) {
    tools::ChildStart start;
    start.arguments = arguments;
    tools::Child child;
    report::Failure error = tools::startChild(start, &child);
    if (error.code != 0) {
        report::reportFailure(error);
        reportProgramNotRun("scheduler-batch", arguments[0]);
        return false;
    }
    // On the heap, as every buffer of a kilobyte or more here: a low stack
    // limit holds a few kilobytes in all.
    std::vector<char> buffer(4096);
    std::size_t got = 0;
    std::string pending;
    // Line by line, each line's own end taken off: `out` is a text stream,
    // which ends a line as the system does, so a CR LF written as it came
    // would end in two CRs.
    while ((error = tools::readChild(&child, tools::CHILD_OUTPUT, buffer.data(), buffer.size(), &got)).code == 0 &&
           got > 0) {
        pending.append(buffer.data(), got);
        std::size_t begin = 0;
        for (std::size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
            std::size_t length = end - begin;
            if (length > 0 && pending[end - 1] == '\r') --length;
            printOutput(out, "%.*s\n", static_cast<int>(length), pending.data() + begin);
        }
        flushOutput(out);
        pending.erase(0, begin);
    }
    // An unfinished last line goes through as it came.
    writeOutput(out, pending.data(), pending.size());
    flushOutput(out);
    report::Failure readError = error;
    error = tools::finishChild(&child, status, interrupt);
    if (error.code != 0) {
        report::reportFailure(error);
        return false;
    }
    if (*interrupt != 0) return false;
    if (readError.code != 0) {
        report::reportFailure(readError);
        return false;
    }
    return true;
}

// The joblog's rows by job, and the run they make; false with the failure
// said.
bool readMeasured(const std::string& path, std::size_t jobCount, std::vector<MeasuredJob>* measured, RunLog* log) {
    if (!readRunLogFile(path.c_str(), log)) return false;
    *measured = measuredJobs(*log, jobCount);
    return true;
}

void printComparison(const JobFilePlan& plan, int type, const std::vector<MeasuredJob>& measured, std::FILE* out) {
    const PolicyPlan& policy = plan.plans[type];
    printOutput(out, "%s, planned against measured:\n", scheduleTypeName(type));
    printOutput(out, "%6s  %9s %9s %9s  %9s %9s %9s  %s\n", "job", "processor", "start s", "end s", "processor",
                "start s", "end s", "command");
    double makespan = 0;
    for (std::size_t i = 0; i < policy.jobs.size(); ++i) {
        const BatchJob& job = plan.jobs[static_cast<std::size_t>(plan.order[type][i])];
        const PlannedJob& planned = policy.plan[i];
        const MeasuredJob& run = measured[static_cast<std::size_t>(job.number - 1)];
        std::string command = shortCommand(job.command, 40);
        printOutput(out, "%6d  %9d %9s %9s  ", job.number, plan.processors[static_cast<std::size_t>(planned.slot)],
                    planSeconds(policy, planned.start).c_str(),
                    planSeconds(policy, planned.end).c_str());
        if (run.ran) {
            printOutput(out, "%9d %9.3f %9.3f  %s\n", run.processor, run.start, run.end, command.c_str());
            makespan = std::max(makespan, run.end);
        } else {
            printOutput(out, "%9s %9s %9s  %s\n", "-", "-", "-", command.c_str());
        }
    }
    printOutput(out, "makespan: planned %s s, measured %.3f s\n", planSeconds(policy, policy.metrics.makespan).c_str(),
                makespan);
    flushOutput(out);
}

}  // namespace

std::vector<MeasuredJob> measuredJobs(const RunLog& log, std::size_t jobCount) {
    std::vector<MeasuredJob> measured(jobCount);
    for (const RunRow& row : log.rows) {
        if (row.job < 1 || static_cast<std::size_t>(row.job) > jobCount) continue;
        MeasuredJob& job = measured[static_cast<std::size_t>(row.job - 1)];
        job.ran = true;
        job.processors = rowProcessors(log, row);
        job.processor = job.processors[0];
        job.start = row.start;
        job.end = row.end;
        job.mark = row.mark;
    }
    return measured;
}

bool runBatchAgainstPlan(const PlanRequest& request, const JobFilePlan& plan, std::FILE* out,
                         std::vector<MeasuredJob>* measured, RunLog* log, int* status, int* interrupt) {
    *interrupt = 0;
    std::vector<char> batch(4096);
    report::Failure found = tools::findProgramBesideSelf("scheduler-batch", batch.data(), batch.size());
    if (found.code != 0) {
        report::reportFailure(found);
        return false;
    }
    std::string joblog = temporaryJoblog();
    std::string type = std::to_string(request.runType);
    std::vector<const char*> arguments = {batch.data(), "--joblog", joblog.c_str()};
    if (request.historyPath != nullptr) {
        arguments.push_back("--history");
        arguments.push_back(request.historyPath);
    }
    if (!request.contain.empty()) arguments.push_back(request.contain.c_str());
    std::string cpus = "--cpus=" + std::to_string(request.cpus);
    if (request.cpus != 0) arguments.push_back(cpus.c_str());
    if (!request.backfill) arguments.push_back("--no-backfill");
    for (const std::string& rule : request.batchRules) arguments.push_back(rule.c_str());
    arguments.push_back("--");
    arguments.push_back(type.c_str());
    if (request.commandForm) {
        for (const std::string& argument : request.commandArguments) arguments.push_back(argument.c_str());
    } else {
        arguments.push_back(request.jobFile);
    }
    arguments.push_back(nullptr);
    bool ran = runPassingThrough(arguments.data(), out, status, interrupt);
    // A batch that refused the run (its command line, its input, a
    // containment it could not have) ran no job and has said why: its
    // joblog is empty, and its lines are all there is to say.
    ran = ran && *status != RUN_USAGE_SHOWN && readMeasured(joblog, plan.jobs.size(), measured, log);
    // The scratch joblog goes however the run ended, an interrupt included.
    std::remove(joblog.c_str());
    if (ran) printComparison(plan, request.runType, *measured, out);
    return ran;
}

}  // namespace plan
