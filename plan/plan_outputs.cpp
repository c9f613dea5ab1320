/*
 * Carries the chart, the CSV and the trace from opening to their end, with each PlanOutput's file
 * pointer as the state: null means nothing is left to write or drop. openPlanOutputs sets the
 * pointers, and writePlanOutput and dropPlanOutput clear them, so a later call on the same output
 * does nothing.
 */
#include "plan/plan_outputs.h"

#include <cstring>

#include "plan/plan_files.h"
#include "plan/plan_sequence.h"
#include "report/standard_output.h"
#include "tools/child.h"

namespace plan {

namespace {

bool onStandardOutput(const char* path) { return path != nullptr && std::strcmp(path, "-") == 0; }

bool open(PlanOutput* output) {
    if (output->path == nullptr) return true;
    output->file = openPlanFile(output->what, output->path);
    return output->file != nullptr;
}

}  // namespace

std::FILE* peopleStream(const PlanRequest& request) {
    // Judged by the paths alone, so the answer does not depend on whether the outputs are open
    // yet.
    bool dataOnOutput =
        onStandardOutput(request.svgPath) || onStandardOutput(request.csvPath) || onStandardOutput(request.tracePath);
    return dataOnOutput ? stderr : stdout;
}

bool openPlanOutputs(const PlanRequest& request, PlanOutputs* outputs) {
    *outputs = PlanOutputs();
    outputs->chart = PlanOutput{"chart", request.svgPath, nullptr};
    outputs->csv = PlanOutput{"CSV", request.csvPath, nullptr};
    outputs->trace = PlanOutput{"trace", request.tracePath, nullptr};
    // The trace is opened last and && stops at the first failure, so on the way out at most the
    // chart and the CSV are open.
    if (open(&outputs->chart) && open(&outputs->csv) && open(&outputs->trace)) return true;
    dropPlanOutput(&outputs->chart);
    dropPlanOutput(&outputs->csv);
    return false;
}

bool writePlanOutput(PlanOutput* output, const std::string& text) {
    if (output->file == nullptr) return true;
    std::FILE* file = output->file;
    // Cleared before the write, whatever its result, so that a later dropPlanOutput neither closes
    // the stream twice nor removes the file.
    output->file = nullptr;
    return writePlanFile(file, output->what, output->path, text);
}

void dropPlanOutput(PlanOutput* output) {
    if (output->file == nullptr) return;
    if (output->file != stdout) {
        std::fclose(output->file);
        std::remove(output->path);
    }
    output->file = nullptr;
}

void endPlanByInterrupt(PlanOutputs* outputs, int interrupt) {
    // The drops come first because endByInterrupt does not return.
    dropPlanOutput(&outputs->chart);
    dropPlanOutput(&outputs->csv);
    dropPlanOutput(&outputs->trace);
    tools::endByInterrupt(interrupt);
}

// A status other than PLAN_DONE is kept, so a failed write does not hide how the plan itself
// ended.
int finalPlanStatus(int status) { return outputFailed() && status == PLAN_DONE ? PLAN_FAILURE_REPORTED : status; }

}  // namespace plan
