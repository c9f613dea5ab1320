// On Windows every child is in a job object that ends its processes when the
// scheduler's last handle to it closes, which happens however the scheduler
// ends. The scheduler puts itself in the job first, so that each child is in
// it from its creation on: assigned only after its creation, a child created
// suspended just before the scheduler died would stay suspended for ever.
// Console control events end the job at once.
#include "platform/startup.h"

namespace {

HANDLE childJob = nullptr;

// The exit status of a console program ended by Ctrl-C.
const UINT kControlCExitStatus = 0xC000013Au;

// Runs on a thread of its own while the main thread may be anywhere, even
// mid-line on standard output: the process ends here without flushing or
// writing anything more.
BOOL WINAPI endChildrenThenSelf(DWORD event) {
    (void)event;
    TerminateJobObject(childJob, kControlCExitStatus);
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
    if (!AssignProcessToJobObject(childJob, GetCurrentProcess())) return "AssignProcessToJobObject";
    // A Ctrl-C ignored by whoever started the scheduler stays ignored: the
    // system then calls no handler for it.
    if (!SetConsoleCtrlHandler(endChildrenThenSelf, TRUE)) return "SetConsoleCtrlHandler";
    return nullptr;
}

BOOL bindChildToScheduler(HANDLE process) {
    // A child created by a process in a job starts in that job; this only
    // makes sure.
    BOOL inJob = FALSE;
    if (!IsProcessInJob(process, childJob, &inJob)) return FALSE;
    return inJob ? TRUE : AssignProcessToJobObject(childJob, process);
}
