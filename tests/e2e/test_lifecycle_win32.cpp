// On Windows the scheduler's children are in a job object that ends them when
// the scheduler's last handle to it closes: a scheduler ended without any
// chance to clean up still takes its running jobs with it, and so does one
// ended by a console control event. Both hold for a scheduler in its own job
// and for one that the system keeps out of it, whose children join the job
// one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/hang_guard.h"
#include "support/program_folder.h"

#include <tlhelp32.h>

namespace fs = std::filesystem;

namespace {

// The exit status of a console program ended by Ctrl-C.
const DWORD kControlCExitStatus = 0xC000013Au;

// When a process was created, as a number to compare; 0 where it cannot
// be read.
ULONGLONG creationOf(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return 0;
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    BOOL read = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    return read ? (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime : 0;
}

// The processes whose parent is `parent`, each also as " pid name" on
// `described` where given, for a failure's message. A process names its
// parent by id only, and an id may be reused once its process has ended
// (wine's ids are small numbers): a child is a process that names `parent`
// and was created after it.
std::vector<DWORD> childrenOf(DWORD parent, std::string* described = nullptr) {
    std::vector<DWORD> found;
    ULONGLONG parentCreated = creationOf(parent);
    if (parentCreated == 0) return found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID != parent) continue;
        if (creationOf(entry.th32ProcessID) < parentCreated) continue;
        found.push_back(entry.th32ProcessID);
        if (described != nullptr) *described += " " + std::to_string(entry.th32ProcessID) + " " + entry.szExeFile;
    }
    CloseHandle(snapshot);
    return found;
}

bool inJob(HANDLE process, HANDLE job) {
    BOOL in = FALSE;
    return IsProcessInJob(process, job, &in) && in;
}

std::size_t launchedLines(const std::string& output) {
    std::size_t count = 0;
    for (std::size_t at = output.find("launched"); at != std::string::npos; at = output.find("launched", at + 1)) {
        ++count;
    }
    return count;
}

// Where LastErrorValue lies in a 64-bit thread environment block.
const std::size_t kLastErrorOffset = 0x68;

// The scheduler's first AssignProcessToJobObject is that of itself to its own
// job. This answers it as a system without nested jobs does (Windows 7 for a
// process already in a job): nothing assigned, FALSE, ERROR_ACCESS_DENIED.
// The scheduler, created with DEBUG_ONLY_THIS_PROCESS, is debugged until that
// call, then let go. Everything after it (its children, their job, their
// end) is the system's own. Returns what went wrong, or nothing.
//
// The call is caught at its first instruction by a breakpoint and returned
// from at once; the system's DLLs are loaded at the same address in every
// process, which the bytes found there are checked against.
std::string refuseSchedulersOwnJob(DWORD schedulerId) {
    auto* target = reinterpret_cast<BYTE*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "AssignProcessToJobObject"));
    if (target == nullptr) return "no AssignProcessToJobObject here";
    HANDLE process = nullptr;
    HANDLE mainThread = nullptr;
    DWORD mainThreadId = 0;
    BYTE* threadBlock = nullptr;
    bool armed = false;
    for (;;) {
        DEBUG_EVENT event = {};
        if (!WaitForDebugEvent(&event, 20000)) return "no debug event within 20 s";
        DWORD answer = DBG_CONTINUE;
        std::string failed;
        bool refused = false;
        if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
            if (event.u.CreateProcessInfo.hFile != nullptr) CloseHandle(event.u.CreateProcessInfo.hFile);
            process = event.u.CreateProcessInfo.hProcess;
            mainThread = event.u.CreateProcessInfo.hThread;
            mainThreadId = event.dwThreadId;
            threadBlock = static_cast<BYTE*>(event.u.CreateProcessInfo.lpThreadLocalBase);
        } else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
            if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        } else if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT) {
            failed = "the scheduler ended before assigning itself to a job";
        } else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
            const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
            if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
                answer = DBG_EXCEPTION_NOT_HANDLED;
            } else if (!armed) {
                // The loader's breakpoint: the system's DLLs are in, none of
                // the scheduler's code has run.
                BYTE found[16] = {};
                const BYTE breakpoint = 0xCC;
                if (!ReadProcessMemory(process, target, found, sizeof found, nullptr) ||
                    std::memcmp(found, target, sizeof found) != 0) {
                    failed = "AssignProcessToJobObject lies elsewhere in the scheduler";
                } else if (!WriteProcessMemory(process, target, &breakpoint, 1, nullptr)) {
                    failed = "WriteProcessMemory failed on error " + std::to_string(GetLastError());
                }
                FlushInstructionCache(process, target, 1);
                armed = true;
            } else if (record.ExceptionAddress == target) {
                CONTEXT context = {};
                context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
                DWORD64 returnAddress = 0;
                const DWORD denied = ERROR_ACCESS_DENIED;
                if (event.dwThreadId != mainThreadId || !GetThreadContext(mainThread, &context)) {
                    failed = "AssignProcessToJobObject was called on another thread";
                } else if (context.Rdx != static_cast<DWORD64>(-1)) {
                    failed = "the first job assignment was not of the scheduler itself";
                } else if (!ReadProcessMemory(process, reinterpret_cast<void*>(context.Rsp), &returnAddress,
                                              sizeof returnAddress, nullptr)) {
                    failed = "ReadProcessMemory failed on error " + std::to_string(GetLastError());
                } else {
                    context.Rip = returnAddress;
                    context.Rsp += sizeof returnAddress;
                    context.Rax = FALSE;
                    WriteProcessMemory(process, threadBlock + kLastErrorOffset, &denied, sizeof denied, nullptr);
                    SetThreadContext(mainThread, &context);
                    WriteProcessMemory(process, target, target, 1, nullptr);
                    FlushInstructionCache(process, target, 1);
                    refused = true;
                }
            }
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
        if (!failed.empty() || refused) {
            DebugSetProcessKillOnExit(FALSE);
            DebugActiveProcessStop(schedulerId);
            return failed;
        }
    }
}

// Answers Ctrl-C for this process, so that a Ctrl-C sent to its console
// reaches the scheduler that shares it and leaves the test running. Unlike an
// ignored Ctrl-C, a handler is not passed on to the processes started here.
BOOL WINAPI keepRunning(DWORD event) {
    return event == CTRL_C_EVENT;
}

enum SchedulerPlace {
    IN_ITS_OWN_JOB,
    KEPT_OUT_OF_ITS_JOB,  // as where jobs cannot nest; each child joins the job
};

enum HowItEnds {
    ENDED_FROM_OUTSIDE,  // as a crash or a kill: no code of the scheduler runs
    CONTROL_C,           // a real Ctrl-C on the console it shares with the test
};

struct EndCase {
    const char* name;
    SchedulerPlace place;
    HowItEnds end;
};

// Names a case in test listings, instead of its bytes.
void PrintTo(const EndCase& endCase, std::ostream* out) {
    *out << endCase.name;
}

class JobObjectRun : public ::testing::Test {
protected:
    fs::path folder;
    PROCESS_INFORMATION scheduler = {};
    HANDLE parentJob = nullptr;
    std::vector<HANDLE> jobs;  // the running jobs, opened to wait for their end

    void SetUp() override {
        folder = makeSchedulerFolder(SCHEDULER_PATH, PROBE_PATH).path;
        setEnvironmentVariable("PROBE_RECORDS", (folder / "records").string().c_str());
        setEnvironmentVariable("PROBE_MS_PER_SECOND", "1000");
    }

    // Whatever the outcome, nothing started here outlives the test.
    void TearDown() override {
        for (HANDLE process : jobs) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
        if (scheduler.hProcess != nullptr) {
            for (DWORD child : childrenOf(scheduler.dwProcessId)) {
                HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, child);
                if (process == nullptr) continue;
                TerminateProcess(process, 1);
                CloseHandle(process);
            }
            TerminateProcess(scheduler.hProcess, 1);
            WaitForSingleObject(scheduler.hProcess, 5000);
            CloseHandle(scheduler.hThread);
            CloseHandle(scheduler.hProcess);
        }
        if (parentJob != nullptr) CloseHandle(parentJob);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path outputFile() const { return folder / "output.txt"; }

    // Starts the scheduler on `jobList`, its standard output and error into
    // outputFile(), on this process's console. Kept out of its job, it is
    // started as Windows 7 starts it inside a job that lets children leave
    // (as the Program Compatibility Assistant's does): in such a job, and
    // refused a job of its own.
    void start(const std::string& jobList, SchedulerPlace place) {
        std::string commandLine = "\"" + (folder / "scheduler.exe").string() + "\" " + jobList;
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        HANDLE out = CreateFileA(outputFile().string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(out, INVALID_HANDLE_VALUE) << "CreateFile failed on error " << GetLastError();
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        DWORD flags = place == KEPT_OUT_OF_ITS_JOB ? DEBUG_ONLY_THIS_PROCESS | CREATE_SUSPENDED : 0;
        BOOL created = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                      &startup, &scheduler);
        DWORD error = GetLastError();
        CloseHandle(out);
        ASSERT_TRUE(created) << "CreateProcess failed on error " << error;
        if (place == IN_ITS_OWN_JOB) return;

        parentJob = CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ASSERT_TRUE(SetInformationJobObject(parentJob, JobObjectExtendedLimitInformation, &limits, sizeof limits));
        ASSERT_TRUE(AssignProcessToJobObject(parentJob, scheduler.hProcess));
        ASSERT_NE(ResumeThread(scheduler.hThread), 0xFFFFFFFFu);
        std::string failed = refuseSchedulersOwnJob(scheduler.dwProcessId);
        ASSERT_EQ(failed, "");
    }

    // Waits until the scheduler reports `count` jobs launched (each after
    // its resume, so after its binding to the scheduler's job), and opens
    // them.
    void awaitRunningJobs(std::size_t count) {
        std::vector<DWORD> running;
        std::string described;
        auto deadline = std::chrono::steady_clock::now() + hangGuard(20);
        while (std::chrono::steady_clock::now() < deadline) {
            described.clear();
            running = childrenOf(scheduler.dwProcessId, &described);
            if (launchedLines(readWhole(outputFile())) >= count && running.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(running.size(), count) << "the scheduler's children:" << described << "\nits output: "
                                         << readWhole(outputFile());
        for (DWORD job : running) {
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, job);
            ASSERT_NE(process, nullptr) << "job " << job;
            jobs.push_back(process);
        }
    }
};

class JobObject : public JobObjectRun, public ::testing::WithParamInterface<EndCase> {};

// Where the scheduler is kept out of its job, its jobs are not in the job it
// was started in either: only the one it assigned them to, while held, can
// end them.
TEST_P(JobObject, RunningJobsEndWithTheScheduler) {
    const EndCase& endCase = GetParam();
    if (endCase.end == CONTROL_C) {
        // A console of this process's own, without a window, shared with
        // the scheduler alone: each job has a console of its own.
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << "AllocConsole failed on error " << GetLastError();
    }
    ASSERT_NO_FATAL_FAILURE(start("0 600 600", endCase.place));
    std::size_t running = std::min<std::size_t>(usableProcessors().size(), 2);
    ASSERT_NO_FATAL_FAILURE(awaitRunningJobs(running));
    if (endCase.place == KEPT_OUT_OF_ITS_JOB) {
        // A job nested in the one the scheduler was started in would hold
        // the children too.
        ASSERT_TRUE(inJob(scheduler.hProcess, parentJob));
        for (HANDLE job : jobs) {
            EXPECT_TRUE(inJob(job, nullptr)) << "a job was not assigned to the scheduler's job";
            EXPECT_FALSE(inJob(job, parentJob)) << "a job stayed in the job the scheduler was started in";
        }
    }

    DWORD expectedStatus = 9;
    if (endCase.end == ENDED_FROM_OUTSIDE) {
        ASSERT_TRUE(TerminateProcess(scheduler.hProcess, expectedStatus));
    } else {
        expectedStatus = kControlCExitStatus;
        ASSERT_TRUE(SetConsoleCtrlHandler(keepRunning, TRUE));
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0))
            << "GenerateConsoleCtrlEvent failed on error " << GetLastError();
    }
    ASSERT_EQ(WaitForSingleObject(scheduler.hProcess, 10000), WAIT_OBJECT_0) << "the scheduler did not end";
    DWORD status = 0;
    GetExitCodeProcess(scheduler.hProcess, &status);
    EXPECT_EQ(status, expectedStatus);
    for (HANDLE job : jobs) {
        EXPECT_EQ(WaitForSingleObject(job, 2000), WAIT_OBJECT_0) << "a job outlived its scheduler";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobObject,
    ::testing::Values(EndCase{"EndedFromOutsideInItsOwnJob", IN_ITS_OWN_JOB, ENDED_FROM_OUTSIDE},
                      EndCase{"EndedFromOutsideKeptOutOfItsJob", KEPT_OUT_OF_ITS_JOB, ENDED_FROM_OUTSIDE},
                      EndCase{"ControlCInItsOwnJob", IN_ITS_OWN_JOB, CONTROL_C},
                      EndCase{"ControlCKeptOutOfItsJob", KEPT_OUT_OF_ITS_JOB, CONTROL_C}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A scheduler refused a job of its own runs its whole list as usual.
TEST_F(JobObjectRun, KeptOutOfItsJobTheRunCompletes) {
    ASSERT_NO_FATAL_FAILURE(start("0 1 0 1", KEPT_OUT_OF_ITS_JOB));
    ASSERT_EQ(WaitForSingleObject(scheduler.hProcess, 30000), WAIT_OBJECT_0) << "the run did not end";
    DWORD status = 1;
    GetExitCodeProcess(scheduler.hProcess, &status);
    std::string output = readWhole(outputFile());
    EXPECT_EQ(status, 0u) << output;
    EXPECT_EQ(output.find("failed"), std::string::npos) << output;
    EXPECT_EQ(launchedLines(output), 3u) << output;
}

// scheduler-plan --run holds the scheduler it runs in a kill-on-close job of
// its own: ended from outside, it takes the scheduler and so the jobs with it.
TEST_F(JobObjectRun, SchedulerPlanEndedFromOutsideTakesItsSchedulerAlong) {
    fs::copy_file(PLAN_PATH, folder / "scheduler-plan.exe");
    std::string commandLine = "\"" + (folder / "scheduler-plan.exe").string() + "\" --run 0 600 600";
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE out = CreateFileA(outputFile().string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE) << "CreateFile failed on error " << GetLastError();
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    // Kept as `scheduler`, so that tear-down ends it and its child whatever
    // the outcome.
    BOOL created = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &scheduler);
    DWORD error = GetLastError();
    CloseHandle(out);
    ASSERT_TRUE(created) << "CreateProcess failed on error " << error;

    std::size_t running = std::min<std::size_t>(usableProcessors().size(), 2);
    std::vector<DWORD> found;
    auto deadline = std::chrono::steady_clock::now() + hangGuard(20);
    while (std::chrono::steady_clock::now() < deadline) {
        found = childrenOf(scheduler.dwProcessId);
        if (found.size() == 1 && launchedLines(readWhole(outputFile())) >= running &&
            childrenOf(found[0]).size() >= running) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(found.size(), 1u) << "scheduler-plan did not start the scheduler: " << readWhole(outputFile());
    std::vector<DWORD> runs = childrenOf(found[0]);
    ASSERT_EQ(runs.size(), running) << readWhole(outputFile());
    runs.insert(runs.begin(), found[0]);
    for (DWORD id : runs) {
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, id);
        ASSERT_NE(process, nullptr) << "process " << id;
        jobs.push_back(process);
    }

    ASSERT_TRUE(TerminateProcess(scheduler.hProcess, 9));
    ASSERT_EQ(WaitForSingleObject(scheduler.hProcess, 10000), WAIT_OBJECT_0) << "scheduler-plan did not end";
    EXPECT_EQ(WaitForSingleObject(jobs[0], 5000), WAIT_OBJECT_0) << "the scheduler outlived scheduler-plan";
    for (std::size_t i = 1; i < jobs.size(); ++i) {
        EXPECT_EQ(WaitForSingleObject(jobs[i], 2000), WAIT_OBJECT_0) << "a job outlived its scheduler";
    }
}

}  // namespace
