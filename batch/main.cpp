/*
 * Hands the command line to runBatch and exits with its status.
 */
#include "batch/batch_sequence.h"

int main(int argc, char** argv) { return batch::runBatch(argc, argv); }
