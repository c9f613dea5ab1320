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
    std::string error;
    if (leaveOutSucceeded(entries, options.resume, list, jobs, skipped, &error)) return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

}  // namespace batch
