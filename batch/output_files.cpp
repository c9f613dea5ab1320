/*
 * Collects the paths the batch reads and writes into one record for tools::findBatchOverwrite, and
 * turns the clash it returns, if not empty, into a message and a refusal.
 */
#include "batch/output_files.h"

#include <cstdio>
#include <string>

#include "core/command_values.h"
#include "tools/file_uses.h"

namespace batch {

bool refuseOverwrites(const BatchOptions& options, const std::vector<BatchJob>& jobs) {
    tools::BatchFiles files;
    files.jobFile = options.commandForm ? std::string() : options.jobFile;
    CommandForm form;
    std::string ignored;
    // Value files are known only from the parsed command form. If parsing fails, its message is
    // dropped and the remaining paths are still checked.
    if (options.commandForm && readCommandForm(options.commandArguments, &form, &ignored)) {
        for (const ValueGroup& group : form.groups) {
            if (!group.file.empty()) files.valueFiles.push_back(group.file);
        }
    }
    files.history = options.history;
    files.joblog = options.joblog;
    files.resume = options.resume;
    files.learn = options.learn;
    files.resultsFolder = options.resultsFolder;
    std::vector<int> numbers;
    for (const BatchJob& job : jobs) numbers.push_back(job.number);
    std::string clash = tools::findBatchOverwrite(files, numbers);
    if (clash.empty()) return true;
    std::fprintf(stderr, "scheduler-batch: %s; no job was run\n", clash.c_str());
    return false;
}

}  // namespace batch
