// A folder of a test's own that holds copies of built programs under the
// names they are found by, side by side as they are installed: the
// scheduler, the tools and a probe as the job program, with a folder for the
// probe's records.
#ifndef TESTS_SUPPORT_PROGRAM_FOLDER_H
#define TESTS_SUPPORT_PROGRAM_FOLDER_H

#include <filesystem>
#include <string>
#include <vector>

struct ProgramCopy {
    std::string from;  // the built program
    std::string as;    // its name in the folder, suffix included
};

struct ProgramFolder {
    std::filesystem::path path;
    std::filesystem::path records;  // path / "records", empty, where the probe writes
};

// The names the programs are found by: "scheduler" with the system's
// executable suffix, the job program's name, and "scheduler-plan" likewise.
std::string schedulerName();
std::string planName();
extern const char* const kJobProgramName;

// Makes a new folder under the temporary directory, named after the running
// test, this process and `tail` (a blank in `tail` puts one in the path),
// with its records folder and a copy of each of `programs`.
ProgramFolder makeProgramFolder(const std::vector<ProgramCopy>& programs, const std::string& tail = "");

// The scheduler and `probe` as the job program, the commonest folder.
ProgramFolder makeSchedulerFolder(const std::string& scheduler, const std::string& probe,
                                  const std::string& tail = "");

#endif
