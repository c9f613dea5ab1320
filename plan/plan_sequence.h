// One run of scheduler-plan: the command line, the plans under every policy,
// the table, the chart, and the real run when one is asked for.
#ifndef PLAN_PLAN_SEQUENCE_H
#define PLAN_PLAN_SEQUENCE_H

#include <cstdio>
#include <string>

namespace plan {

// Exit statuses besides a real run's, which passes on the scheduler's.
enum PlanStatus : int {
    PLAN_DONE = 0,
    PLAN_FAILURE_REPORTED = 1,  // nothing to plan for, or the chart or the run failed
    PLAN_USAGE_SHOWN = 2,
};

int runPlan(int argc, char** argv);

// Opens `path` to receive `what` ("chart", "CSV"), or standard output for
// "-", or reports in one line why it cannot. Done before any run, so that a
// path that cannot be written fails at once instead of after the whole run.
std::FILE* openPlanFile(const char* what, const char* path);

// Writes the whole of `text` and closes `file` (standard output is flushed
// instead), or reports in one line why it could not.
bool writePlanFile(std::FILE* file, const char* what, const char* path, const std::string& text);

}  // namespace plan

#endif
