// A job list's plans under every policy as data: one CSV record per job per
// policy, as RFC 4180 writes them, for a spreadsheet or a script to read.
#ifndef PLAN_PLAN_CSV_H
#define PLAN_PLAN_CSV_H

#include <cstdint>
#include <string>
#include <vector>

#include "plan/plan_run.h"
#include "plan/policy_plans.h"

namespace plan {

// Appends one record: the fields separated by commas, each in double quotes
// when it holds a comma, a double quote, a carriage return or a line feed,
// with its double quotes doubled; ended as a line of text ends on the system
// (LF, or CR LF on Windows), so that line tools read it as it is.
void appendCsvRecord(std::string* out, const std::vector<std::string>& fields);

// The table of `plans` for `listed` (the durations in command-line order,
// plans[0].jobs.size() of them), slot k on the processor with mask
// slotMasks[k]: a header, then for each policy in schedule-type order its
// jobs in dispatch order. A job's position is its place in `listed`, from
// 1; jobs of equal duration, which nothing else tells apart, take the places
// of that duration in turn. With a measured run (else null), its policy's
// rows have the launch's time, counted from the first launch line.
std::string planCsv(const PolicyPlan* plans, const std::int32_t* listed, const std::int32_t* slotMasks,
                    const MeasuredRun* measured);

}  // namespace plan

#endif
