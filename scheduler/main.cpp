/*
 * Names the program, then exits with the status runScheduler returns.
 */
#include "scheduler/run_sequence.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
    prepareProgram("scheduler");
    return runScheduler(argc, argv);
}
