/*
 * Passes the command line to runPlan and returns its status.
 */
#include "plan/plan_sequence.h"

int main(int argc, char** argv) { return plan::runPlan(argc, argv); }
