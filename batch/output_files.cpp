#include "batch/output_files.h"

#include <cstdio>
#include <string>

#include "tools/file_uses.h"

namespace batch {

bool refuseOverwrites(const BatchOptions& options, const std::vector<BatchJob>& jobs) {
    using tools::FileUse;
    std::vector<FileUse> uses;
    if (!options.jobFile.empty() && options.jobFile != "-") {
        uses.push_back(FileUse{options.jobFile, "the job file", tools::FILE_READ});
    }
    if (!options.history.empty()) {
        uses.push_back(FileUse{options.history, "the joblog of --history", tools::FILE_READ_JOBLOG});
    }
    if (!options.joblog.empty()) uses.push_back(FileUse{options.joblog, "the joblog", tools::FILE_REPLACED});
    if (!options.resume.empty()) {
        uses.push_back(FileUse{options.resume, "the joblog of --resume", tools::FILE_APPENDED});
    }
    const std::string& joblog = options.resume.empty() ? options.joblog : options.resume;
    std::string line;
    if (!options.resultsFolder.empty() && !joblog.empty() && tools::liesInFolder(joblog, options.resultsFolder)) {
        line = "the joblog " + joblog + " lies in the --results folder " + options.resultsFolder +
               ", whose files the jobs write";
    }
    if (line.empty() && !options.resultsFolder.empty()) {
        for (const BatchJob& job : jobs) {
            std::string base = options.resultsFolder + "/" + std::to_string(job.number);
            std::string number = std::to_string(job.number);
            uses.push_back(FileUse{base + ".out", "job " + number + "'s output", tools::FILE_REPLACED});
            uses.push_back(FileUse{base + ".err", "job " + number + "'s error output", tools::FILE_REPLACED});
        }
    }
    if (line.empty()) line = tools::findOverwrite(uses);
    if (line.empty()) return true;
    std::fprintf(stderr, "scheduler-batch: %s; no job was run\n", line.c_str());
    return false;
}

}  // namespace batch
