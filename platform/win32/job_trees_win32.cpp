// A child's job object is made and the child put in it while the child is
// held, before any code of it runs, so that everything it ever starts is in
// that job too (no breakaway is allowed). Each entry is looked up by the
// child's process handle, which stays open until the child's end is told:
// a handle value seen again is a new child's, whose entry replaces the old.
#include "platform/win32/job_trees_win32.h"

#include <cstddef>
#include <vector>

namespace {

struct ChildJob {
    HANDLE process;
    HANDLE job;
    // Set by endChildTree: from then on the child's end waits for its remains.
    bool endingTree;
};

std::vector<ChildJob> childJobs;

ChildJob* findChildJob(HANDLE process) {
    for (ChildJob& entry : childJobs) {
        if (entry.process == process) return &entry;
    }
    return nullptr;
}

}  // namespace

void giveChildItsOwnJob(HANDLE process) {
    forgetChildJob(process);
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return;
    if (!AssignProcessToJobObject(job, process)) {
        CloseHandle(job);
        return;
    }
    childJobs.push_back(ChildJob{process, job, false});
}

BOOL endChildTree(HANDLE process) {
    ChildJob* entry = findChildJob(process);
    if (entry == nullptr) return TerminateProcess(process, 1);
    entry->endingTree = true;
    return TerminateJobObject(entry->job, 1);
}

bool childTreeRemains(HANDLE process) {
    ChildJob* entry = findChildJob(process);
    if (entry == nullptr || !entry->endingTree) return false;
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    // A job object that cannot be read is taken for empty: its child has
    // ended, and holding its processor for ever would stop the run.
    if (!QueryInformationJobObject(entry->job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                   nullptr)) {
        return false;
    }
    return accounting.ActiveProcesses > 0;
}

void forgetChildJob(HANDLE process) {
    for (std::size_t i = 0; i < childJobs.size(); ++i) {
        if (childJobs[i].process != process) continue;
        CloseHandle(childJobs[i].job);
        childJobs[i] = childJobs.back();
        childJobs.pop_back();
        return;
    }
}
