/*
 * Turns the job file into the batch that the nodes share, refusing a run that could not go well
 * before it starts. The steps hand on one vector of jobs: readCommands fills it, leaveOutResumed
 * shortens it in place, and commandBatch copies what is left into NodeJob form. The checks between
 * change nothing, and each step that can fail says why on standard error and returns false.
 * readCommands has to come first, since the later steps rely on the processor counts it settles.
 */
#include "cluster/command_intake.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "cluster/cluster_report.h"
#include "core/joblog_history.h"
#include "tools/file_uses.h"
#include "tools/job_list.h"
#include "tools/tool_lines.h"

namespace cluster {

bool readCommands(const ClusterRequest& request, std::vector<::BatchJob>* jobs) {
    tools::JobListSource source;
    source.jobFile = request.jobFile;
    source.splitWords = request.noShell;
    bool read = tools::readJobList("scheduler-cluster", source, jobs);
    // A line that names no processors has --cpus.
    for (::BatchJob& job : *jobs) job.cpus = job.cpus == 0 ? request.cpus : job.cpus;
    return read;
}

bool refuseWiderThanNodes(const ClusterRequest& request, const std::vector<::BatchJob>& jobs,
                          const std::vector<NodeState>& nodes) {
    int largest = 0;
    for (const NodeState& node : nodes) largest = node.slots > largest ? node.slots : largest;
    for (const ::BatchJob& job : jobs) {
        // A job as wide as the largest node passes: with nodes of 8 and 16 slots, 16 is accepted
        // and 17 refused. The first job too wide ends the check, so later ones are not named.
        if (job.cpus <= largest) continue;
        std::fprintf(stderr, "scheduler-cluster: %s:%d: job %d asks for %d processors, but the largest node has %d\n",
                     request.jobFile.c_str(), job.line, job.number, job.cpus, largest);
        return false;
    }
    return true;
}

bool refuseOverwrites(const ClusterRequest& request, const std::vector<::BatchJob>& jobs) {
    tools::BatchFiles files;
    files.jobFile = request.jobFile;
    files.joblog = request.joblog;
    files.resume = request.resume;
    files.resultsFolder = request.resultsFolder;
    std::vector<int> numbers;
    for (const ::BatchJob& job : jobs) numbers.push_back(job.number);
    std::string clash = tools::findBatchOverwrite(files, numbers);
    if (clash.empty()) return true;
    std::fprintf(stderr, "scheduler-cluster: %s; no job was run\n", clash.c_str());
    return false;
}

bool leaveOutResumed(const ClusterRequest& request, std::vector<::BatchJob>* jobs) {
    if (request.resume.empty()) return true;
    std::vector<JoblogEntry> entries;
    std::string error;
    std::FILE* input = std::fopen(request.resume.c_str(), "rb");
    // A joblog that does not exist is no failure: the null file is carried on and the run starts
    // with nothing to leave out. Any other error stops here, as going on could run finished jobs
    // again.
    if (input == nullptr && errno != ENOENT) {
        reportFailure(("opening the joblog " + request.resume).c_str(), errno);
        return false;
    }
    JoblogShape shape;
    // A null file counts as read and leaves the entries empty, so the job list stays whole.
    bool read = input == nullptr || readJoblogFile(input, request.resume.c_str(), &entries, &error, &shape);
    if (input != nullptr) std::fclose(input);
    // Rows with a node after another header would not read back.
    if (read && !shape.header.empty() && !isClusterJoblogHeader(shape.header)) {
        error = request.resume + ":1: the header has the fields " + shape.header + ", not scheduler-cluster's " +
                kClusterJoblogHeader;
        read = false;
    }
    if (!read) {
        tools::printNamedLines("scheduler-cluster", error);
        return false;
    }
    tools::ResumedRun resumed;
    resumed.path = request.resume;
    resumed.entries = &entries;
    int skipped = 0;
    if (!tools::leaveOutResumed("scheduler-cluster", resumed, request.jobFile, jobs, &skipped)) return false;
    tools::saySkipped("scheduler-cluster", skipped, request.resume);
    return true;
}

std::vector<NodeJob> commandBatch(const std::vector<::BatchJob>& jobs, std::int32_t scheduleType) {
    std::int64_t mean = meanKnownEstimate(jobs);
    std::vector<NodeJob> batch;
    for (const ::BatchJob& job : jobs) {
        // A negative estimate means unknown: with known estimates of 4 and 8, such a job is
        // ordered and shared as if it were 6.
        std::int64_t estimate = job.estimate < 0 ? mean : job.estimate;
        // The number stays the one from the file, even when resumed jobs before it were left out,
        // so it still finds the job's command.
        NodeJob shared{job.number, estimate};
        shared.cpus = job.cpus;
        batch.push_back(shared);
    }
    return reordered(batch, scheduleType);
}

}  // namespace cluster
