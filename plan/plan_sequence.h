// One run of scheduler-plan: the command line, the plans under every policy,
// the table, the chart, and the real run when one is asked for.
#ifndef PLAN_PLAN_SEQUENCE_H
#define PLAN_PLAN_SEQUENCE_H

namespace plan {

// Exit statuses besides a real run's, which passes on the scheduler's.
enum PlanStatus : int {
    PLAN_DONE = 0,
    PLAN_FAILURE_REPORTED = 1,  // nothing to plan for, or the chart or the run failed
    PLAN_USAGE_SHOWN = 2,
};

int runPlan(int argc, char** argv);

}  // namespace plan

#endif
