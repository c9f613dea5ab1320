/*
 * Turns jobs into process starts in two stages. prepareJobStarter gathers what later starts share:
 * the filtered environment block, the null-device handle and the results folder. startJob then
 * works on a copy of that block, adds the job's own variables, picks its three standard handles
 * and hands the request to startOnSlot. Spooling takes precedence over the results folder when the
 * output files are chosen. closeJobStarter releases the null-device handle, so it belongs after
 * the last start.
 */
#include "batch/job_start.h"

#include <cstdio>
#include <cstring>

#include "core/command_quoting.h"
#include "core/node_records.h"
#include "core/processor_topology.h"
#include "platform/batch_system.h"
#include "report/failure.h"
#include "tools/folder_path.h"

namespace batch {

namespace {

// Set for each job, and the token of a node's records, which no job may have.
const char* const kJobVariables[] = {"SCHEDULER_JOB", "SCHEDULER_PROCESSOR", "SCHEDULER_PROCESSORS",
                                     kRecordTokenVariable};

// The '=' must follow the name directly, so SCHEDULER_JOBS=4 is kept: its first 13 characters
// match SCHEDULER_JOB, but the next is 'S'.
bool setByBatch(const char* entry) {
    for (const char* name : kJobVariables) {
        std::size_t length = std::strlen(name);
        if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
    }
    return false;
}

// Each entry carries its own NUL; the block's closing NUL is left to startJob, since more entries
// still follow.
void appendEntry(std::string* block, const std::string& entry) {
    block->append(entry);
    block->push_back('\0');
}

// Makes the folder of --results whole, or says in one line why it cannot
// be: a file in its place, or the system's reason.
bool makeResultsFolder(const std::string& folder) {
    std::string file = tools::fileInTheWay(folder);
    if (file == folder) {
        std::fprintf(stderr, "scheduler-batch: the results folder %s is a file, not a folder\n", folder.c_str());
        return false;
    }
    if (!file.empty()) {
        std::fprintf(stderr, "scheduler-batch: the results folder %s cannot be made: %s is a file, not a folder\n",
                     folder.c_str(), file.c_str());
        return false;
    }
    if (int error = tools::makeFolderPath(folder)) {
        report::reportFailure(report::failureOf("making the results folder " + folder, error));
        return false;
    }
    return true;
}

}  // namespace

bool prepareJobStarter(JobStarter* starter, const BatchOptions& options) {
    starter->noShell = options.noShell;
    starter->resultsFolder = options.resultsFolder;
    // Inherited values are dropped here because startJob appends its own; a batch run inside
    // another batch's job would otherwise pass on both. The record token is dropped and not put
    // back.
    for (char** entry = ownEnvironment(); entry != nullptr && *entry != nullptr; ++entry) {
        if (!setByBatch(*entry)) appendEntry(&starter->environment, *entry);
    }
    starter->nullInput = openNullInput();
    if (starter->nullInput == nullptr) {
        report::reportFailure(report::lastFailure("opening the null device"));
        return false;
    }
    // If the folder cannot be made, the null device stays open until closeJobStarter.
    return starter->resultsFolder.empty() || makeResultsFolder(starter->resultsFolder);
}

void closeJobStarter(JobStarter* starter) {
    if (starter->nullInput != nullptr) CloseHandle(starter->nullInput);
    starter->nullInput = nullptr;
}

std::string jobCommandLine(const BatchJob& job, bool noShell) {
    std::string line;
    if (noShell) {
        for (const std::string& word : job.words) {
            if (!line.empty()) line.push_back(' ');
            appendQuotedWord(&line, word);
        }
        return line;
    }
    line = shellCommandPrefix();
    // Either the shell gets the command as one quoted word, or the text goes in unquoted, closed
    // by the suffix.
    if (shellTakesQuotedCommand()) {
        appendQuotedWord(&line, job.command);
    } else {
        line += job.command + shellCommandSuffix();
    }
    return line;
}

LaunchResult startJob(JobStarter* starter, const BatchJob& job, ProcessorSlot* slot, const int* processors, int count,
                      int slotIndex, StartFailure* failure) {
    std::string commandLine = jobCommandLine(job, starter->noShell);
    // A copy, so that one job's variables do not pile up in the block the next job starts from.
    std::string environment = starter->environment;
    appendEntry(&environment, "SCHEDULER_JOB=" + std::to_string(job.number));
    appendEntry(&environment, "SCHEDULER_PROCESSOR=" + std::to_string(slot->processor));
    appendEntry(&environment, "SCHEDULER_PROCESSORS=" + formatProcessorList(processors, count));
    // This second NUL in a row ends the block, as in A=1\0B=2\0\0.
    environment.push_back('\0');

    StartRequest request;
    // These pointers reach into the local strings, which must not change or go away before
    // startOnSlot returns.
    request.commandLine = &commandLine[0];
    request.environment = &environment[0];
    request.ownStreams = true;
    if (count > 1) {
        request.processors = processors;
        request.processorCount = count;
    }
    request.standardHandles[0] = starter->nullInput;
    request.standardHandles[1] = GetStdHandle(STD_OUTPUT_HANDLE);
    request.standardHandles[2] = starter->errorOutput != nullptr ? starter->errorOutput : GetStdHandle(STD_ERROR_HANDLE);
    HANDLE files[2] = {nullptr, nullptr};
    bool spooled = starter->output != nullptr && starter->output->mode != OUTPUT_STRAIGHT;
    // Must come before spoolPath and spoolEmptied are asked below, as it readies both for this
    // job.
    if (spooled) restartSpools(starter->output, slotIndex);
    if (!starter->resultsFolder.empty() || spooled) {
        const char* endings[2] = {".out", ".err"};
        for (int i = 0; i < 2; ++i) {
            // Index 0 is output and 1 is error output, while streams and handles count from input,
            // hence i + 1. Without spooling, job 12 gets 12.out and 12.err.
            std::string path = spooled ? spoolPath(starter->output, slotIndex, i + 1)
                                       : starter->resultsFolder + "/" + std::to_string(job.number) + endings[i];
            bool append = spooled && !spoolEmptied(starter->output, slotIndex, i + 1);
            files[i] = append ? appendJobOutput(path.c_str()) : createJobOutput(path.c_str());
            if (files[i] == nullptr) {
                failure->operation = "CreateFile";
                // Read before CloseHandle below, which could overwrite the code.
                failure->error = GetLastError();
                if (i == 1) CloseHandle(files[0]);
                return LAUNCH_FAILED;
            }
            request.standardHandles[i + 1] = files[i];
        }
    }
    LaunchResult result = startOnSlot(slot, request, failure);
    // The child has its own copies, made by the create.
    for (HANDLE file : files) {
        if (file != nullptr) CloseHandle(file);
    }
    return result;
}

}  // namespace batch
