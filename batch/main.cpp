/*
 * Prepares the process, then returns the batch's result as exit status.
 */
#include "batch/batch_sequence.h"
#include "platform/program_start.h"

int main(int argc, char** argv) {
    prepareProgram("scheduler-batch");
    return batch::runBatch(argc, argv);
}
