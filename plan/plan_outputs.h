// What scheduler-plan writes besides its lines for people: the chart, the
// CSV and the trace, each to a file or to standard output. Every form of
// the plan opens them after its table and before any run, so that a path
// that cannot be written fails at once instead of after the whole run, and
// writes them last, once the run they may draw has ended.
#ifndef PLAN_PLAN_OUTPUTS_H
#define PLAN_PLAN_OUTPUTS_H

#include <cstdio>
#include <string>

#include "plan/plan_request.h"

namespace plan {

struct PlanOutput {
    const char* what = nullptr;  // "chart", "CSV", "trace": how its failure names it
    const char* path = nullptr;  // "-" for standard output; null when not asked for
    std::FILE* file = nullptr;   // open from openPlanOutputs until written or dropped
};

struct PlanOutputs {
    PlanOutput chart;
    PlanOutput csv;
    PlanOutput trace;
};

// Where the lines for people go: standard output, unless an output of the
// request is data on it, which then has it to itself.
std::FILE* peopleStream(const PlanRequest& request);

// Opens every output `request` names; false, with the failure said and none
// left open, when one cannot be.
bool openPlanOutputs(const PlanRequest& request, PlanOutputs* outputs);

// Writes the whole of `text` to an open output and closes it (standard
// output is flushed instead); true for an output not asked for. False with
// the failure said.
bool writePlanOutput(PlanOutput* output, const std::string& text);

// Closes an open output and removes its file (standard output is left as
// it is): what an interrupted run, or a run that says nothing, leaves of it.
void dropPlanOutput(PlanOutput* output);

// An interrupted run ends as the program it ran has ended, with nothing
// more written and no output left behind: every open output is dropped and
// this process ends by `interrupt`.
[[noreturn]] void endPlanByInterrupt(PlanOutputs* outputs, int interrupt);

// The exit status of a plan whose own steps came to `status`: a failed
// write on standard output, said when it failed, fails a plan that was
// otherwise done.
int finalPlanStatus(int status);

}  // namespace plan

#endif
