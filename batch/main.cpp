#include "batch/batch_run.h"

int main(int argc, char** argv) { return batch::runBatch(argc, argv); }
