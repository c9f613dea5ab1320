// Where the scheduler finds the job program on Linux: its own directory first,
// then the absolute directories of PATH, never the current directory; and the
// errors for a program found but not runnable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/child_process.h"

namespace fs = std::filesystem;

namespace {

enum Placement { NOWHERE, RUNNABLE, NOT_EXECUTABLE, NOT_AN_IMAGE };

struct LookupCase {
    const char* name;
    Placement ownDirectory;
    Placement currentDirectory;
    Placement relativePathEntry;
    Placement absolutePathEntry;
    const char* ranFrom;  // the folder whose program ran, or null for none
    const char* report;   // what standard error holds, or "" for nothing
    int status;
};

class ProgramLookup : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        root = fs::temp_directory_path() / ("scheduler-lookup-" + std::to_string(getpid()));
        fs::remove_all(root);
    }

    void TearDown() override { fs::remove_all(root); }

    // A job program in `folder` that leaves a mark naming the folder.
    void place(const std::string& folder, Placement placement) {
        fs::create_directories(root / folder);
        if (placement == NOWHERE) return;
        fs::path program = root / folder / "busyWork_64.exe";
        std::ofstream out(program);
        if (placement == NOT_AN_IMAGE) {
            out << "plain text\n";
        } else {
            out << "#!/bin/sh\necho " << folder << " >> " << (root / "ran").string() << "\n";
        }
        out.close();
        chmod(program.c_str(), placement == NOT_EXECUTABLE ? 0644 : 0755);
    }

    std::string ran() {
        std::ifstream in(root / "ran");
        std::string folder;
        in >> folder;
        return folder;
    }
};

TEST_F(ProgramLookup, OwnDirectoryThenAbsolutePathNeverTheCurrentDirectory) {
    const std::string notFound = std::string("\nCreateProcess failed on error 2: ") + kFileNotFoundText + "\n";
    const LookupCase cases[] = {
        {"own directory wins over PATH", RUNNABLE, NOWHERE, NOWHERE, RUNNABLE, "own", "", 0},
        {"absolute PATH entry", NOWHERE, NOWHERE, NOWHERE, RUNNABLE, "absolute", "", 0},
        {"current directory is never searched", NOWHERE, RUNNABLE, NOWHERE, NOWHERE, nullptr, notFound.c_str(), 1},
        {"relative PATH entries are skipped", NOWHERE, NOWHERE, RUNNABLE, NOWHERE, nullptr, notFound.c_str(), 1},
        {"not executable", NOT_EXECUTABLE, NOWHERE, NOWHERE, NOWHERE, nullptr,
         "\nCreateProcess failed on error 13: Permission denied\n", 1},
        {"not an image", NOT_AN_IMAGE, NOWHERE, NOWHERE, NOWHERE, nullptr,
         "\nCreateProcess failed on error 8: Exec format error\n", 1},
        {"an unrunnable one is passed over for a runnable one", NOT_EXECUTABLE, NOWHERE, NOWHERE, RUNNABLE,
         "absolute", "", 0},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        place("own", c.ownDirectory);
        place("current", c.currentDirectory);
        place("current/relative", c.relativePathEntry);
        place("absolute", c.absolutePathEntry);
        fs::copy_file(SCHEDULER_PATH, root / "own" / "scheduler");

        // Empty, "." and relative entries all mean the current directory.
        std::string path = ":.:relative:" + (root / "absolute").string();
        std::string script = "cd " + (root / "current").string() + " && PATH='" + path + "' exec " +
                             (root / "own" / "scheduler").string() + " 0 0";
        ProgramRun result = runProgram({"/bin/sh", "-c", script}, {});

        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err, c.report);
        EXPECT_EQ(ran(), c.ranFrom != nullptr ? c.ranFrom : "");
    }
}

}  // namespace
