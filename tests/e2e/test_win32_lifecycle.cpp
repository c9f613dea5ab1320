// On Windows the scheduler's children are in a job object that ends them when
// the scheduler's last handle to it closes: a scheduler ended without any
// chance to clean up still takes its running jobs with it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/child_process.h"

#include <tlhelp32.h>

namespace fs = std::filesystem;

namespace {

// The processes whose parent is `parent`.
std::vector<DWORD> childrenOf(DWORD parent) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

struct SchedulerWithJobs {
    PROCESS_INFORMATION scheduler;
    std::vector<HANDLE> jobs;  // the running jobs, opened to wait for their end
};

class JobObject : public ::testing::Test {
protected:
    fs::path folder;

    void SetUp() override {
        folder = fs::temp_directory_path() / ("scheduler-job-object-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder);
        fs::create_directories(folder / "records");
        fs::copy_file(SCHEDULER_PATH, folder / "scheduler.exe");
        fs::copy_file(PROBE_PATH, folder / "busyWork_64.exe");
        setEnvironmentVariable("PROBE_RECORDS", (folder / "records").string().c_str());
        setEnvironmentVariable("PROBE_MS_PER_SECOND", "1000");
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // Starts the scheduler on two jobs of ten minutes and waits until both run.
    SchedulerWithJobs start(DWORD flags) {
        SchedulerWithJobs run = {};
        std::string commandLine = "\"" + (folder / "scheduler.exe").string() + "\" 0 600 600";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                            &run.scheduler)) {
            ADD_FAILURE() << "CreateProcess failed on error " << GetLastError();
            return run;
        }
        std::vector<DWORD> jobs;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (jobs.size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            jobs = childrenOf(run.scheduler.dwProcessId);
        }
        EXPECT_EQ(jobs.size(), 2u) << "the scheduler did not start its two jobs";
        for (DWORD job : jobs) {
            HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, job);
            EXPECT_NE(process, nullptr) << "job " << job;
            if (process != nullptr) run.jobs.push_back(process);
        }
        return run;
    }

    // The jobs end within two seconds of the scheduler; any left are ended.
    void expectJobsEnded(SchedulerWithJobs& run) {
        for (HANDLE process : run.jobs) {
            EXPECT_EQ(WaitForSingleObject(process, 2000), WAIT_OBJECT_0) << "a job outlived its scheduler";
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
        CloseHandle(run.scheduler.hThread);
        CloseHandle(run.scheduler.hProcess);
    }
};

TEST_F(JobObject, ChildrenEndWithASchedulerEndedWithoutCleaningUp) {
    SchedulerWithJobs run = start(CREATE_NO_WINDOW);
    ASSERT_EQ(run.jobs.size(), 2u);

    // As a crash or a kill from outside would end it: no handler runs.
    ASSERT_TRUE(TerminateProcess(run.scheduler.hProcess, 9));
    WaitForSingleObject(run.scheduler.hProcess, INFINITE);
    expectJobsEnded(run);
}

}  // namespace
