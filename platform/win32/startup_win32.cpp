// On Windows every child is in a job object that ends its processes when the
// scheduler's last handle to it closes, which happens however the scheduler
// ends. The scheduler puts itself in the job first, so that each child is in
// it from its creation on. Where the system does not let it in (jobs do not
// nest before Windows 8, nor under a job with UI limits), each child joins the
// job while it is still held, before it runs any code; a child created just
// before the scheduler dies is then not yet in the job, and stays held for
// ever. Console control events end the scheduler, and so the job, at once.
#include "platform/startup.h"

#include "platform/win32/job_trees_win32.h"

namespace {

HANDLE childJob = nullptr;

// The exit status of a console program ended by Ctrl-C.
const UINT kControlCExitStatus = 0xC000013Au;

// Runs on a thread of its own while the main thread may be anywhere, even
// mid-line on standard output: the process ends here, as if killed from
// outside, without flushing or writing anything more, and nothing of the
// main thread runs after it. The end closes the scheduler's handle to the
// job, which ends every child in it, whether or not the scheduler is in the
// job itself. Ending the job first would let the main thread of a scheduler
// outside it see its children end, and go on, before the second call.
BOOL WINAPI endWithChildren(DWORD event) {
    (void)event;
    TerminateProcess(GetCurrentProcess(), kControlCExitStatus);
    return TRUE;
}

}  // namespace

const char* prepareSchedulerProcess() {
    childJob = CreateJobObjectA(nullptr, nullptr);
    if (childJob == nullptr) return "CreateJobObject";
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(childJob, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return "SetInformationJobObject";
    }
    // Refused where the job the scheduler was started in cannot hold a nested
    // one; bindChildToScheduler then finds each child outside the job.
    AssignProcessToJobObject(childJob, GetCurrentProcess());
    // A Ctrl-C ignored by whoever started the scheduler stays ignored: the
    // system then calls no handler for it.
    if (!SetConsoleCtrlHandler(endWithChildren, TRUE)) return "SetConsoleCtrlHandler";
    return nullptr;
}

const char* bindChildToScheduler(HANDLE process) {
    // A child of a scheduler in the job starts in the job, and cannot leave
    // it: the job allows no breakaway.
    BOOL inJob = FALSE;
    if (!IsProcessInJob(process, childJob, &inJob)) return "IsProcessInJob";
    if (!inJob && !AssignProcessToJobObject(childJob, process)) return "AssignProcessToJobObject";
    giveChildItsOwnJob(process);
    return nullptr;
}
