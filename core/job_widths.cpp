/*
 * Settles how many processors the jobs of a batch ask for, and folds negative estimates into -1.
 */
#include "core/job_widths.h"

bool settleJobWidths(std::vector<BatchJob>* jobs, int cpus, int available, const std::string& listName,
                     std::string* error) {
    for (BatchJob& job : *jobs) {
        // Zero stands for no count given; the default goes in before the check, so that it too is
        // held against the available set.
        if (job.cpus == 0) job.cpus = cpus;
        if (job.cpus <= available) continue;
        *error = listName + ":" + std::to_string(job.line) + ": job " + std::to_string(job.number) + " asks for " +
                 std::to_string(job.cpus) + " processors, but the batch's set has " + std::to_string(available);
        return false;
    }
    return true;
}

bool anyWideJob(const std::vector<BatchJob>& jobs) {
    for (const BatchJob& job : jobs) {
        if (job.cpus > 1) return true;
    }
    return false;
}

std::int64_t estimateMilliseconds(const BatchJob& job) {
    return job.estimate < 0 ? -1 : job.estimate;
}
