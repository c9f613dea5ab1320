// The job list of the tools, loaded in one place for scheduler-batch,
// scheduler-plan --jobs and scheduler-cluster --jobs: read from a job file or
// standard input, or made of the command form (COMMAND ::: VALUES...,
// :::: FILE), then the jobs that an earlier run ended well left out
// (--resume) and the unknown estimates taken from an earlier run's joblog
// (--history). Every tool so gets the same list of the same input, and the
// same line for each thing wrong with it: one line on standard error, named
// by the program, "PROGRAM: FILE:LINE: what is wrong" for the input and
// "PROGRAM: what failed: the system's text" for a call that failed.
#ifndef TOOLS_JOB_LIST_H
#define TOOLS_JOB_LIST_H

#include <string>
#include <vector>

#include "core/job_file.h"
#include "core/joblog_history.h"

namespace tools {

// Where a tool's jobs come from.
struct JobListSource {
    std::string jobFile;  // empty or "-": standard input
    // The jobs are made of `commandArguments`, COMMAND and its groups of
    // values, rather than read from the job file.
    bool commandForm = false;
    std::vector<std::string> commandArguments;
    bool splitWords = false;  // --no-shell: each command is also split into words
    // The command line that takes a job file of commands without estimates,
    // offered when the file reads as one; empty: none is offered.
    std::string asValues;
};

// The list's name in the lines about it: "the command line", "-" for
// standard input, or the job file's path.
std::string jobListName(const JobListSource& source);

// Whether loading the list reads standard input: the job file "-", or a
// `::::` group of the command form that reads it.
bool readsStandardInput(const JobListSource& source);

// Reads the list into `jobs`, numbered from 1. False with the failure said:
// a job file or a values file that cannot be opened, a malformed line of
// either, a group of the command form that is unclosed or empty.
bool readJobList(const char* program, const JobListSource& source, std::vector<BatchJob>* jobs);

// Reads the joblog of --history at `path` whole, under a shared lock, which
// a run writing it would not grant. A last row cut short counts as never written,
// and is said. False with the failure said.
bool readHistoryJoblog(const char* program, const std::string& path, std::vector<JoblogEntry>* entries);

// What --resume found: the rows of its joblog, read already (`entries`),
// at `path`; with `resumeFailed`, a job whose rows all failed runs again as
// the list now writes it, even where its command has changed.
struct ResumedRun {
    std::string path;  // empty: no --resume
    const std::vector<JoblogEntry>* entries = nullptr;
    bool resumeFailed = false;
};

// Leaves out of `jobs` each one that the resumed joblog has a row of status
// 0 for, matched by number and command, and says how many it left out. A row
// whose job is not in the list, or has another command there, means the list
// has changed since the joblog was written: false with the row's FILE:LINE
// said. With resumeFailed, each failed job whose command has changed is said
// instead, and runs. Nothing is done, and nothing said, without --resume.
bool leaveOutResumed(const char* program, const ResumedRun& resumed, const std::string& listName,
                     std::vector<BatchJob>* jobs, int* skipped);

// Says that `skipped` jobs were left out by --resume's joblog at `path`.
void saySkipped(const char* program, int skipped, const std::string& path);

}  // namespace tools

#endif
