/*
 * Passes the command line on and exits with runScheduler's status.
 */
#include "scheduler/run_sequence.h"

int main(int argc, char** argv) { return runScheduler(argc, argv); }
