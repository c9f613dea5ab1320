/*
 * Takes the scheduler from its arguments to its exit status: the schedule type is read, the
 * process prepared, and the job numbers put in one array, which is ordered, listed and dispatched.
 * The process is prepared before runJobs, so that the job object exists before there is a child to
 * bind to it.
 */
#include "scheduler/run_sequence.h"

#include <cstdio>
#include <cstdlib>

#include "core/command_line.h"
#include "core/ordering.h"
#include "core/output_lines.h"
#include "dispatch/dispatcher.h"
#include "dispatch/processor_slots.h"
#include "platform/startup.h"
#include "report/error_reporter.h"
#include "report/standard_output.h"

namespace {

void printJobList(const std::int32_t* jobs, int jobCount) {
    printOutput(stdout, "\n%s", kJobListHeading);
    for (int i = 0; i < jobCount; ++i) printOutput(stdout, "%d ", static_cast<int>(jobs[i]));
    printOutput(stdout, "\n");
    flushOutput(stdout);
}

// Orders the jobs, reports the processors and the job list, and dispatches.
int runJobList(std::int32_t* jobs, int jobCount, std::int32_t scheduleType) {
    orderJobs(jobs, jobCount, scheduleType);

    DWORD_PTR processMask = 0;
    if (!readProcessAffinityMask(&processMask)) return RUN_FAILURE_REPORTED;
    ProcessorSlot slots[kMaxProcessorSlots];
    int processorCount = initProcessorSlots(processMask, slots);
    printBanner(processMask, processorCount, GetCurrentProcessId());

    printJobList(jobs, jobCount);

    // Tested only after the banner and the list, so that both are shown even when no job can run.
    if (processorCount == 0) {
        std::fprintf(stderr, "\nno processor among 0 to 15 is usable, so no job ran\n");
        std::fflush(stderr);
        return RUN_FAILURE_REPORTED;
    }

    bool clean = runJobs(slots, processorCount, jobs, jobCount);
    // outputFailed is asked after runJobs, so that a write lost during the run also changes the
    // status.
    return clean && !outputFailed() ? RUN_ALL_JOBS_ENDED : RUN_FAILURE_REPORTED;
}

}  // namespace

int runScheduler(int argc, char** argv) {
    std::int32_t scheduleType = 0;
    if (!readScheduleType(argc, argv, "scheduler", &scheduleType)) return RUN_USAGE_SHOWN;

    if (const char* failed = prepareSchedulerProcess()) {
        printError(failed);
        return RUN_FAILURE_REPORTED;
    }

    // The jobs start at argv[2]: with argc 5, jobCount is 3 and argv[2] to argv[4] are read.
    int jobCount = argc - 2;
    std::int32_t* jobs = static_cast<std::int32_t*>(
        std::malloc(sizeof(std::int32_t) * static_cast<std::size_t>(jobCount)));
    if (jobs == nullptr) {
        std::fprintf(stderr, "\nno memory for a list of %d jobs\n", jobCount);
        return RUN_FAILURE_REPORTED;
    }
    for (int i = 0; i < jobCount; ++i) jobs[i] = readInt32(argv[i + 2]);

    int status = runJobList(jobs, jobCount, scheduleType);
    std::free(jobs);
    return status;
}
