#include "support/program_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "support/child_process.h"

namespace fs = std::filesystem;

const char* const kJobProgramName = "busyWork_64.exe";

std::string schedulerName() { return std::string("scheduler") + kExecutableSuffix; }

std::string planName() { return std::string("scheduler-plan") + kExecutableSuffix; }

// Unique within the machine: the test's name, a count within this process,
// and the clock, so that neither a repeated test nor another test program
// running at the same time meets a folder of another run.
ProgramFolder makeProgramFolder(const std::vector<ProgramCopy>& programs, const std::string& tail) {
    static std::atomic<int> counter{0};
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test != nullptr ? test->name() : "no-test") + "-" + std::to_string(counter++) +
                       "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    std::replace(name.begin(), name.end(), '/', '_');
    ProgramFolder folder;
    folder.path = fs::temp_directory_path() / ("scheduler-test-" + name + tail);
    folder.records = folder.path / "records";
    fs::create_directories(folder.records);
    for (const ProgramCopy& program : programs) fs::copy_file(program.from, folder.path / program.as);
    return folder;
}

ProgramFolder makeSchedulerFolder(const std::string& scheduler, const std::string& probe, const std::string& tail) {
    return makeProgramFolder({{scheduler, schedulerName()}, {probe, kJobProgramName}}, tail);
}
