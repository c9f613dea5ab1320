/*
 * Prepares the program under its name, then returns runPlan's result as the exit status.
 */
#include "plan/plan_sequence.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
    prepareProgram("scheduler-plan");
    return plan::runPlan(argc, argv);
}
