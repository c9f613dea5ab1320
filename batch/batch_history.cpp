/*
 * Turns the batch's options and its held joblog into what the shared job-list and history code
 * works on: the source of the jobs, the estimates to apply and the rows that leave jobs out. The
 * held joblog must have been read before, since its entries are used here as they stand. loadBatch
 * calls leaveOutEnded ahead of takeHistory, so estimates go only to the jobs that remain.
 */
#include "batch/batch_history.h"

#include <string>

#include "core/joblog_history.h"
#include "platform/journal_file.h"

namespace batch {

namespace {

// Compares device and index rather than text, so two spellings of one path match. False when
// either identity cannot be read.
bool sameFile(const std::string& a, const std::string& b) {
    FileIdentity first;
    FileIdentity second;
    return readFileIdentity(a.c_str(), &first) && readFileIdentity(b.c_str(), &second) &&
           first.device == second.device && first.index == second.index;
}

}  // namespace

tools::JobListSource jobListSource(const BatchOptions& options) {
    tools::JobListSource source;
    source.jobFile = options.jobFile;
    source.commandForm = options.commandForm;
    source.commandArguments = options.commandArguments;
    source.splitWords = options.noShell;
    source.asValues = "scheduler-batch " + std::to_string(options.scheduleType) + " :::: " +
                      tools::jobListName(source);
    return source;
}

bool takeHistory(const BatchOptions& options, const Joblog& held, std::vector<BatchJob>* jobs, int* given) {
    *given = 0;
    // --learn's joblog is the run's own, its rows read as it was taken.
    if (!options.learn.empty()) {
        *given = applyHistory(held.entries, options.preferHistory, jobs);
        return true;
    }
    if (options.history.empty()) return true;
    std::vector<JoblogEntry> entries;
    // The run's own joblog is locked by the run itself: its rows are those
    // read already.
    bool own = held.file != nullptr && held.append && sameFile(options.history, held.path);
    if (own) entries = held.entries;
    else if (!tools::readHistoryJoblog("scheduler-batch", options.history, &entries)) return false;
    *given = applyHistory(entries, options.preferHistory, jobs);
    return true;
}

bool leaveOutEnded(const BatchOptions& options, const Joblog& held, std::vector<BatchJob>* jobs, int* skipped) {
    tools::ResumedRun resumed;
    // loadBatch calls this for every run, so the path may be empty, even with --learn, whose held
    // entries are passed on all the same.
    resumed.path = options.resume;
    resumed.entries = &held.entries;
    resumed.resumeFailed = options.resumeFailed;
    return tools::leaveOutResumed("scheduler-batch", resumed, tools::jobListName(jobListSource(options)), jobs,
                                  skipped);
}

}  // namespace batch
