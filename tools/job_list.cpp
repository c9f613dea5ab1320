/*
 * Loads a tool's jobs and the joblogs that go with them, and prints each failure on standard error
 * itself, so a caller given false has nothing left to say. readJobList goes one of two ways: a job
 * file is parsed straight into jobs, while the command form is parsed, filled with the values of
 * its files and then expanded. leaveOutResumed works on the finished list and matches by job
 * number, so it comes after readJobList and before anything else takes jobs out. Streams opened
 * here are closed here on success and failure alike; standard input is left open.
 */
#include "tools/job_list.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/command_values.h"
#include "core/counted.h"
#include "platform/batch_system.h"
#include "platform/journal_file.h"
#include "report/failure.h"
#include "tools/tool_lines.h"

namespace tools {

namespace {

// An empty path and "-" mean the same, so both the reading and the name in messages go through
// this test.
bool isStandardInput(const std::string& path) { return path.empty() || path == "-"; }

// Says the failure of opening `what`, with the code the C library left: it
// is taken first, before anything else can overwrite it.
void sayOpenFailure(const char* program, const std::string& what) {
    report::Failure failure = report::streamFailure("opening " + what);
    std::string line = report::failureLine(program, failure);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// Reads every `::::` group's file of `form`; false with the failure said.
bool readValueFiles(const char* program, CommandForm* form) {
    for (ValueGroup& group : form->groups) {
        // A group without a file has its values from the command line already.
        if (group.file.empty()) continue;
        bool fromInput = group.file == "-";
        std::FILE* input = fromInput ? stdin : std::fopen(group.file.c_str(), "rb");
        if (input == nullptr) {
            sayOpenFailure(program, "the values file " + group.file);
            return false;
        }
        std::string error;
        bool read = readValues(input, group.file.c_str(), &group.values, &error);
        // Closed before the result is looked at, so that both outcomes pass here; the message is
        // already held in `error`.
        if (!fromInput) std::fclose(input);
        if (!read) {
            printNamedLines(program, error);
            return false;
        }
    }
    return true;
}

// The jobs of the command form, as scheduler-batch makes them.
bool readCommandJobs(const char* program, const JobListSource& source, std::vector<BatchJob>* jobs) {
    CommandForm form;
    std::string error;
    // The order is fixed: the groups must be known before their files can be read, and every group
    // must have its values before the form can be expanded into jobs.
    if (!readCommandForm(source.commandArguments, &form, &error)) {
        printNamedLines(program, error);
        return false;
    }
    if (!readValueFiles(program, &form)) return false;
    CommandShell shell = shellIsCmdExe() ? SHELL_CMD_EXE : SHELL_POSIX;
    if (!expandCommandForm(form, source.splitWords, shell, jobs, &error)) {
        printNamedLines(program, error);
        return false;
    }
    return true;
}

// Whether `error`, of a list that gave no job, is that of a first line that
// is a command without its estimate: most likely a list of commands alone.
bool readsAsCommandsAlone(const std::string& error, const std::vector<BatchJob>& jobs) {
    // This goes by the wording of the message that readJobs gives, such as jobs.txt:1: the
    // estimate "gcc" is not a number of seconds. If that wording changes, both searches here must
    // change with it, or the hint is silently lost. An empty `jobs` shows that no line before the
    // bad one gave a job.
    return jobs.empty() && error.find(": the estimate \"") != std::string::npos &&
           error.find("\" is not a number of seconds") != std::string::npos;
}

bool readJobFile(const char* program, const JobListSource& source, std::vector<BatchJob>* jobs) {
    bool fromInput = isStandardInput(source.jobFile);
    // An empty path is shown as "-", the same name that jobListName gives, so that lines about one
    // list agree.
    std::string name = fromInput ? "-" : source.jobFile;
    std::FILE* input = fromInput ? stdin : std::fopen(name.c_str(), "r");
    if (input == nullptr) {
        sayOpenFailure(program, "the job file " + name);
        return false;
    }
    std::string error;
    bool read = readJobs(input, name.c_str(), source.splitWords, jobs, &error);
    if (!fromInput) std::fclose(input);
    if (read) return true;
    printNamedLines(program, error);
    // The hint is an extra line after the error, not a way out of it: the read has still failed
    // and false is returned.
    if (!source.asValues.empty() && readsAsCommandsAlone(error, *jobs)) {
        std::fprintf(stderr, "%s: a list of commands without estimates runs as values: %s\n", program,
                     source.asValues.c_str());
    }
    return false;
}

}  // namespace

std::string jobListName(const JobListSource& source) {
    if (source.commandForm) return "the command line";
    return isStandardInput(source.jobFile) ? std::string("-") : source.jobFile;
}

bool readsStandardInput(const JobListSource& source) {
    if (!source.commandForm) return isStandardInput(source.jobFile);
    CommandForm form;
    std::string ignored;
    // The form is parsed here only to look at its groups; no file is opened and nothing is read. A
    // malformed form gives false and its message is dropped, since readJobList parses the same
    // arguments again and says it then.
    if (!readCommandForm(source.commandArguments, &form, &ignored)) return false;
    for (const ValueGroup& group : form.groups) {
        if (group.file == "-") return true;
    }
    return false;
}

bool readJobList(const char* program, const JobListSource& source, std::vector<BatchJob>* jobs) {
    return source.commandForm ? readCommandJobs(program, source, jobs) : readJobFile(program, source, jobs);
}

bool readHistoryJoblog(const char* program, const std::string& path, std::vector<JoblogEntry>* entries) {
    // Binary, so that a line end is read as it was written on any system.
    std::FILE* input = std::fopen(path.c_str(), "rb");
    if (input == nullptr) {
        sayOpenFailure(program, "the joblog " + path);
        return false;
    }
    // The lock is asked for before the first row is read and held until the stream is closed, so
    // the rows are not taken while a run holding the joblog is still writing it.
    if (!lockWholeFile(input, false)) {
        // Taken before fclose, which could overwrite the system's last error.
        report::Failure failure = report::lastFailure("locking the joblog " + path);
        std::fclose(input);
        // A lock held by someone else is an expected case and gets a line of its own; other codes
        // are told with the system's text.
        if (isLockedElsewhere(static_cast<DWORD>(failure.code))) {
            std::fprintf(stderr, "%s: the joblog %s of --history is being written by another run\n", program,
                         path.c_str());
        } else {
            std::fputs(report::failureLine(program, failure).c_str(), stderr);
        }
        return false;
    }
    std::string error;
    JoblogShape shape;
    bool read = readJoblogFile(input, path.c_str(), entries, &error, &shape);
    std::fclose(input);
    if (!read) {
        printNamedLines(program, error);
        return false;
    }
    // A tornLine of 0 means that the last row is whole. A torn one is a warning only: the entries
    // read are still good and the result is true.
    if (shape.tornLine != 0) {
        std::fprintf(stderr, "%s: %s:%d: the last line has no line end, so it counts as never written\n", program,
                     path.c_str(), shape.tornLine);
    }
    return true;
}

bool leaveOutResumed(const char* program, const ResumedRun& resumed, const std::string& listName,
                     std::vector<BatchJob>* jobs, int* skipped) {
    *skipped = 0;
    if (resumed.path.empty()) return true;
    // Gives the reference below something to bind to when `entries` is null, without copying the
    // rows when it is not.
    static const std::vector<JoblogEntry> kNoRows;
    const std::vector<JoblogEntry>& entries = resumed.entries != nullptr ? *resumed.entries : kNoRows;
    std::string error;
    std::vector<ChangedCommand> changed;
    // The last argument picks the rule for a changed command: null makes it an error, while a list
    // to fill lets a failed job run again and records it for the lines printed below.
    if (!leaveOutSucceeded(entries, resumed.path, listName, jobs, skipped, &error,
                           resumed.resumeFailed ? &changed : nullptr)) {
        printNamedLines(program, error);
        return false;
    }
    for (const ChangedCommand& job : changed) {
        std::fprintf(stderr, "%s: %s:%d: job %d failed as another command; it runs as %s now writes it\n", program,
                     resumed.path.c_str(), job.line, job.job, listName.c_str());
    }
    return true;
}

void saySkipped(const char* program, int skipped, const std::string& path) {
    // Printed for whatever count is given, 0 included; whether it is worth saying is left to the
    // caller.
    std::fprintf(stderr, "%s: %s skipped, ended with status 0 in %s\n", program, counted(skipped, "job").c_str(),
                 path.c_str());
}

}  // namespace tools
