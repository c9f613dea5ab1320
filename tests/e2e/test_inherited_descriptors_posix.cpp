// A scheduler started with inheritable descriptors above 2 (a caller's pipe or
// file left open across exec) hands none of them to its children, whatever
// the open-file limit and whether or not the kernel has close_range. The
// descriptor probe stands in for the job program and lists what it got.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/child_process.h"
#include "support/hang_guard.h"
#include "support/program_folder.h"
#include "tools/exit_status.h"

namespace fs = std::filesystem;

namespace {

const char* const kOldKernelLauncher = OLD_KERNEL_PATH;

struct StartCase {
    const char* name;
    bool oldKernel;      // run through the launcher that hides close_range and pidfds
    bool belowHighest;   // soft open-file limit lowered below the highest descriptor
};

struct DescriptorRecord {
    std::string descriptors;  // the child's, as "0,1,2"
    int schedulerDescriptors;
};

class InheritedDescriptors : public ::testing::Test {
protected:
    fs::path folder;
    fs::path records;
    pid_t scheduler = -1;

    void SetUp() override {
        ProgramFolder made = makeSchedulerFolder(SCHEDULER_PATH, PROBE_PATH);
        folder = made.path;
        records = made.records;
        setenv("PROBE_RECORDS", records.c_str(), 1);
        setenv("PROBE_MS_PER_SECOND", "100", 1);
    }

    // A scheduler still running after a failed check is ended here; its
    // children end with it (each asked to be killed when its parent dies).
    void TearDown() override {
        if (scheduler > 0) {
            kill(scheduler, SIGKILL);
            while (waitpid(scheduler, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        fs::remove_all(folder);
    }

    // Starts `command` with /dev/null open, inheritable, on each of
    // `descriptors`, under a soft open-file limit of `softLimit`.
    void start(std::vector<std::string> command, const std::vector<int>& descriptors, rlim_t softLimit) {
        std::vector<char*> argv;
        for (std::string& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        std::string output = (folder / "out.txt").string();
        // Only async-signal-safe calls between fork and exec: the test
        // process may have threads.
        scheduler = fork();
        ASSERT_GE(scheduler, 0) << "fork: " << std::strerror(errno);
        if (scheduler == 0) {
            int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            int source = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (out < 0 || source < 0 || dup2(out, 1) < 0) _exit(120);
            for (int fd : descriptors) {
                if ((fd != source && dup2(source, fd) < 0) || fcntl(fd, F_SETFD, 0) != 0) _exit(121);
            }
            rlimit limit;
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = softLimit;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(122);
            execv(argv[0], argv.data());
            _exit(123);
        }
    }

    // The scheduler's exit status, once it has ended within the hang guard
    // of `seconds`; -1 if it has not.
    int finish(int seconds) {
        if (scheduler <= 0) return -1;  // never started
        auto deadline = std::chrono::steady_clock::now() + hangGuard(seconds);
        int status = 0;
        pid_t ended = 0;
        while ((ended = waitpid(scheduler, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ended != scheduler) return -1;
        scheduler = -1;
        return tools::exitStatusOf(status);
    }

    std::vector<DescriptorRecord> readRecords() {
        std::vector<DescriptorRecord> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(records)) {
            std::istringstream in(readWhole(entry.path()));
            std::string skipped;
            DescriptorRecord record{};
            in >> skipped >> skipped >> skipped >> record.descriptors >> skipped >> skipped >> skipped >>
                record.schedulerDescriptors;
            if (in) found.push_back(record);
        }
        return found;
    }
};

TEST_F(InheritedDescriptors, NoneReachesAChildWhateverTheLimitAndTheKernel) {
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The highest descriptor sits at 1000, or just under a hard limit lower
    // than that; a lowered soft limit is a quarter of it.
    rlim_t hard = limit.rlim_max;
    if (hard < 64) GTEST_SKIP() << "needs an open-file hard limit of 64 or more, this one is " << hard;
    int highest = static_cast<int>(std::min<rlim_t>(1000, hard - 1));
    std::vector<int> descriptors = {3, highest / 2, highest};

    const StartCase cases[] = {
        {"this kernel, limit above every descriptor", false, false},
        {"this kernel, descriptors above a lowered limit", false, true},
        {"as if on an old kernel, limit above every descriptor", true, false},
        {"as if on an old kernel, descriptors above a lowered limit", true, true},
    };
    const int jobs = 4;
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.oldKernel && kOldKernelLauncher[0] == '\0') {
            std::printf("skipped \"%s\": the old-kernel launcher is not built for this architecture\n", c.name);
            continue;
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(records)) fs::remove(entry.path());
        std::vector<std::string> command;
        if (c.oldKernel) command.push_back(kOldKernelLauncher);
        command.push_back((folder / "scheduler").string());
        command.insert(command.end(), {"0", "0", "0", "0", "0"});
        rlim_t soft = c.belowHighest ? static_cast<rlim_t>(highest / 4) : hard;
        start(command, descriptors, soft);
        ASSERT_EQ(finish(60), 0) << readWhole(folder / "out.txt");

        std::vector<DescriptorRecord> children = readRecords();
        EXPECT_EQ(static_cast<int>(children.size()), jobs);
        for (const DescriptorRecord& child : children) {
            EXPECT_EQ(child.descriptors, "0,1,2");
            // The scheduler did hold them: the standard streams and the
            // descriptors it was given, at the least.
            EXPECT_GE(child.schedulerDescriptors, 3 + static_cast<int>(descriptors.size()));
        }
    }
}

}  // namespace
