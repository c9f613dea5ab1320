// The search path and working folder of every test process, set before any
// test runs, and so those of every program a test starts unless the test
// sets its own. Nothing calls into this file: its one object does the work.
//
// PATH becomes a folder of this process's own that links each program of
// the inherited PATH's absolute directories, the first of a name found
// first, except the programs of this system: a scheduler, job program or
// tool installed on the machine (the Debian package puts them in /usr/bin)
// can then never be found in place of the copy a test put beside the
// program it runs, nor be found where a test hid one. The working folder
// becomes an empty folder of its own beside it, so that no file of the
// folder a test was started from is ever found there.
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What the project installs into a bin folder; never linked.
const char* const kOwnPrograms[] = {"busyWork_64.exe", "scheduler", "scheduler-plan", "scheduler-cluster",
                                    "scheduler-batch"};

bool isOwnProgram(const char* name) {
    for (const char* own : kOwnPrograms) {
        if (std::strcmp(own, name) == 0) return true;
    }
    return false;
}

// Links every entry of `directory` whose name `bin` does not hold yet.
void linkEntries(const std::string& directory, const fs::path& bin) {
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return;
    while (dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.' || isOwnProgram(entry->d_name)) continue;
        // EEXIST: an earlier directory of PATH has that name, and wins.
        (void)symlink((directory + "/" + entry->d_name).c_str(), (bin / entry->d_name).c_str());
    }
    closedir(listing);
}

struct OwnWorld {
    fs::path root;

    OwnWorld() {
        root = fs::temp_directory_path() / ("scheduler-test-world-" + std::to_string(getpid()));
        std::error_code failed;
        fs::remove_all(root, failed);
        fs::create_directories(root / "bin", failed);
        fs::create_directories(root / "work", failed);
        const char* inherited = std::getenv("PATH");
        std::string rest = inherited == nullptr ? "" : inherited;
        for (std::size_t start = 0; start <= rest.size();) {
            std::size_t end = rest.find(':', start);
            if (end == std::string::npos) end = rest.size();
            std::string directory = rest.substr(start, end - start);
            // A relative entry names whatever folder a program is run from.
            if (!directory.empty() && directory[0] == '/') linkEntries(directory, root / "bin");
            start = end + 1;
        }
        setenv("PATH", (root / "bin").c_str(), 1);
        if (chdir((root / "work").c_str()) != 0) std::abort();
    }

    // Only the process that made the folders removes them: a child that
    // forked from it and ends by exit must leave them to it.
    ~OwnWorld() {
        if (root.filename() != "scheduler-test-world-" + std::to_string(getpid())) return;
        std::error_code failed;
        fs::remove_all(root, failed);
    }
};

// Made before main, and so before any test: every test program compiles
// this file in (CMake adds it to each program that uses the test support).
const OwnWorld world;

}  // namespace
