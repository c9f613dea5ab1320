// Each program's exit statuses and what each one covers: the one table that
// docs/ and the manual pages are held against
// (tests/unit/test_exit_statuses.cpp). A new case of a status is added here
// first; the test then names every document that does not say it.
#ifndef CORE_EXIT_STATUSES_H
#define CORE_EXIT_STATUSES_H

// Exit statuses of a run of the scheduler, and of the tools that take its
// command line.
enum RunStatus : int {
    RUN_ALL_JOBS_ENDED = 0,  // every job was started pinned and its end seen
    RUN_FAILURE_REPORTED = 1,
    RUN_USAGE_SHOWN = 2,
};

// Stands in the table for the statuses 128 + n of a program ended by signal
// n, which the documents write as "128 + n": one row for every signal, and a
// value that no exit status can be.
constexpr int kInterruptedStatus = -1;

constexpr int kMaxStatusCases = 6;

struct ExitStatus {
    int code;  // or kInterruptedStatus
    // The cases it covers, as every description of the status words them;
    // null after the last.
    const char* cases[kMaxStatusCases + 1];
};

constexpr int kMaxStatuses = 5;

struct ProgramStatuses {
    const char* program;
    ExitStatus statuses[kMaxStatuses];
    int count;
};

extern const ProgramStatuses kSchedulerStatuses;
extern const ProgramStatuses kPlanStatuses;
extern const ProgramStatuses kClusterStatuses;
extern const ProgramStatuses kBatchStatuses;
extern const ProgramStatuses kJobProgramStatuses;

#endif
