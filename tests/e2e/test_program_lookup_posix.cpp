// Where the scheduler finds the job program on Linux: its own directory first,
// then the absolute directories of PATH, never the current directory; and the
// errors for a program found but not runnable, whether the look-up or only
// the exec finds it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/child_process.h"

namespace fs = std::filesystem;

namespace {

const char* const kOldKernelLauncher = OLD_KERNEL_PATH;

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

enum LateFault { MISSING_INTERPRETER, JUNK_IMAGE, FOREIGN_IMAGE, OPEN_FOR_WRITING };

// What only the exec finds, after the look-up let the program through, is a
// failed create with the exec's errno. It is reported when the child ends,
// with the job it was, since the launch does not wait for the exec; the run
// goes on with the next job and ends with status 1. Each cause runs on the
// held clone and, through old_kernel, on the fork path. An environment too
// large for the job's exec is left to the platform tests: a scheduler started
// with one would itself barely start.
TEST_F(ProgramLookup, AnExecThatFailsAfterTheLookUpIsAFailedCreateOfItsJob) {
    struct Case {
        const char* name;
        LateFault fault;
        const char* report;
    };
    const Case cases[] = {
        {"a script whose interpreter is missing", MISSING_INTERPRETER, "failed on error 2: No such file or directory"},
        {"an image that is junk past its magic number", JUNK_IMAGE, "failed on error 8: Exec format error"},
        {"an image for another processor", FOREIGN_IMAGE, "failed on error 8: Exec format error"},
        {"the program open for writing", OPEN_FOR_WRITING, "failed on error 26: Text file busy"},
    };
    // One processor, so that the jobs run one after the other and their
    // reports come in list order.
    RunOptions options;
    options.processors = {usableProcessors().front()};
    char mask[16];
    std::snprintf(mask, sizeof mask, "%#6.4x", 1u << options.processors.front());
    for (bool oldKernel : {false, true}) {
        if (oldKernel && kOldKernelLauncher[0] == '\0') continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (oldKernel ? ", fork path" : ", held clone"));
            fs::remove_all(root);
            place("own", RUNNABLE);
            fs::path program = root / "own" / "busyWork_64.exe";
            // The runnable script stays where the program is open for writing.
            std::ofstream out(program, std::ios::binary | (c.fault == OPEN_FOR_WRITING ? std::ios::app : std::ios::trunc));
            if (c.fault == MISSING_INTERPRETER) out << "#!/nonexistent/interpreter\n";
            if (c.fault == JUNK_IMAGE) out << "\x7f" "ELF" << std::string(124, '\xa5');
            if (c.fault == FOREIGN_IMAGE) {
                // The head of an ELF executable for a processor that is not
                // this one: 64-bit, little-endian, ET_EXEC, EM_AARCH64 on x86
                // and EM_X86_64 on ARM.
                std::string head = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0');
                std::ifstream own("/proc/self/exe", std::ios::binary);
                char ownHead[20] = {};
                own.read(ownHead, sizeof ownHead);
                head += ownHead[18] == '\xb7' ? std::string("\x02\x00\x3e\x00", 4) : std::string("\x02\x00\xb7\x00", 4);
                head += std::string("\x01\x00\x00\x00", 4) + std::string(44, '\0');
                out << head;
            }
            out.close();
            // Written to the end of the test: what the exec refuses then.
            int writer = c.fault == OPEN_FOR_WRITING ? open(program.c_str(), O_WRONLY | O_CLOEXEC) : -1;
            fs::copy_file(SCHEDULER_PATH, root / "own" / "scheduler");

            std::vector<std::string> command = {(root / "own" / "scheduler").string(), "0", "3", "0"};
            if (oldKernel) command.insert(command.begin(), kOldKernelLauncher);
            ProgramRun result = runProgram(command, options);
            if (writer >= 0) close(writer);

            std::string expected;
            for (const char* seconds : {"3", "0"}) {
                expected += std::string("\nCreateProcess ") + c.report + "\nfor the " + seconds +
                            " second job launched on processor with mask " + mask + "\n";
            }
            EXPECT_EQ(result.err, expected);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(ran(), "") << "the job program ran";
        }
    }
}

}  // namespace
