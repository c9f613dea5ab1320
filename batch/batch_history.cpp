#include "batch/batch_history.h"

#include <cstdio>
#include <string>

#include "core/joblog_history.h"
#include "platform/batch_system.h"
#include "platform/journal_file.h"
#include "report/failure.h"
#include "tools/tool_lines.h"

namespace batch {

namespace {

bool sameFile(const std::string& a, const std::string& b) {
    FileIdentity first;
    FileIdentity second;
    return readFileIdentity(a.c_str(), &first) && readFileIdentity(b.c_str(), &second) &&
           first.device == second.device && first.index == second.index;
}

// Reads the joblog at `path` under a shared lock, which a run writing it
// would not grant. False with the failure said.
bool readJoblogAt(const std::string& path, std::vector<JoblogEntry>* entries) {
    // Binary, so that a line end is read as it was written on any system.
    std::FILE* input = std::fopen(path.c_str(), "rb");
    if (input == nullptr) {
        report::reportFailure(report::streamFailure("opening the joblog " + path));
        return false;
    }
    if (!lockWholeFile(input, false)) {
        DWORD error = GetLastError();
        std::fclose(input);
        if (isLockedElsewhere(error)) {
            std::fprintf(stderr, "scheduler-batch: the joblog %s of --history is being written by another run\n",
                         path.c_str());
        } else {
            report::reportFailure(report::failureOf("locking the joblog " + path, static_cast<int>(error)));
        }
        return false;
    }
    std::string error;
    JoblogShape shape;
    bool read = readJoblogFile(input, path.c_str(), entries, &error, &shape);
    std::fclose(input);
    if (!read) tools::printNamedLines("scheduler-batch", error);
    if (read && shape.tornLine != 0) {
        std::fprintf(stderr, "scheduler-batch: %s:%d: the last line has no line end, so it counts as never written\n",
                     path.c_str(), shape.tornLine);
    }
    return read;
}

}  // namespace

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
    else if (!readJoblogAt(options.history, &entries)) return false;
    *given = applyHistory(entries, options.preferHistory, jobs);
    return true;
}

bool leaveOutEnded(const BatchOptions& options, const Joblog& held, std::vector<BatchJob>* jobs, int* skipped) {
    *skipped = 0;
    if (options.resume.empty()) return true;
    std::string list = options.commandForm ? "the command line" : options.jobFile.empty() ? "-" : options.jobFile;
    std::string error;
    std::vector<ChangedCommand> changed;
    if (!leaveOutSucceeded(held.entries, options.resume, list, jobs, skipped, &error,
                           options.resumeFailed ? &changed : nullptr)) {
        tools::printNamedLines("scheduler-batch", error);
        return false;
    }
    for (const ChangedCommand& job : changed) {
        std::fprintf(stderr, "scheduler-batch: %s:%d: job %d failed as another command; it runs as %s now writes it\n",
                     options.resume.c_str(), job.line, job.job, list.c_str());
    }
    return true;
}

}  // namespace batch
