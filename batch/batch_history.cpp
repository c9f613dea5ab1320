#include "batch/batch_history.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/joblog_history.h"
#include "dispatch/error_reporter.h"
#include "platform/batch_system.h"

namespace batch {

namespace {

// Reads the joblog at `path`; a missing one has no rows when `mayBeMissing`.
// False with the failure said.
bool readJoblogAt(const std::string& path, bool mayBeMissing, std::vector<JoblogEntry>* entries) {
    // Binary, so that a line end is read as it was written on any system.
    std::FILE* input = std::fopen(path.c_str(), "rb");
    if (input == nullptr && mayBeMissing && errno == ENOENT) return true;
    if (input == nullptr) {
        SetLastError(lastStreamError());
        printError("fopen");
        std::fprintf(stderr, "for the joblog %s\n", path.c_str());
        return false;
    }
    std::string error;
    bool read = readJoblogFile(input, path.c_str(), entries, &error);
    std::fclose(input);
    if (!read) std::fprintf(stderr, "%s\n", error.c_str());
    return read;
}

}  // namespace

bool takeHistory(const BatchOptions& options, std::vector<BatchJob>* jobs, int* given) {
    *given = 0;
    if (options.history.empty()) return true;
    std::vector<JoblogEntry> entries;
    if (!readJoblogAt(options.history, false, &entries)) return false;
    *given = applyHistory(entries, options.preferHistory, jobs);
    return true;
}

bool leaveOutEnded(const BatchOptions& options, std::vector<BatchJob>* jobs, int* skipped) {
    *skipped = 0;
    if (options.resume.empty()) return true;
    std::vector<JoblogEntry> entries;
    if (!readJoblogAt(options.resume, true, &entries)) return false;
    std::string list = options.jobFile.empty() ? "-" : options.jobFile;
    std::vector<bool> ended(jobs->size(), false);
    for (const JoblogEntry& entry : entries) {
        std::string where = options.resume + ":" + std::to_string(entry.line) + ": job " + std::to_string(entry.job);
        if (entry.job > static_cast<int>(jobs->size())) {
            std::fprintf(stderr, "%s is not in %s, which has %d jobs: the job file has changed since the joblog\n",
                         where.c_str(), list.c_str(), static_cast<int>(jobs->size()));
            return false;
        }
        const BatchJob& job = (*jobs)[static_cast<std::size_t>(entry.job - 1)];
        if (entry.command != job.command) {
            std::fprintf(stderr,
                         "%s has another command than line %d of %s: the job file has changed since the joblog\n",
                         where.c_str(), job.line, list.c_str());
            return false;
        }
        if (entry.succeeded) ended[static_cast<std::size_t>(entry.job - 1)] = true;
    }
    std::vector<BatchJob> left;
    for (std::size_t i = 0; i < jobs->size(); ++i) {
        if (ended[i]) ++*skipped;
        else left.push_back(std::move((*jobs)[i]));
    }
    jobs->swap(left);
    return true;
}

}  // namespace batch
