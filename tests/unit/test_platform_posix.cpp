// The Linux process operations on their own: the held start on both of its
// paths (the held clone, and the fork where clone3 is refused), the handle
// checks, and the explicit errors for what is not supported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/batch_system.h"
#include "platform/child_end.h"
#include "platform/journal_file.h"
#include "platform/platform.h"
#include "support/hang_guard.h"

namespace fs = std::filesystem;

namespace {

const DWORD kHeld = CREATE_SUSPENDED | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS;
constexpr int kKcmpVm = 1;  // KCMP_VM of linux/kcmp.h

struct Started {
    BOOL created;
    DWORD error;
    PROCESS_INFORMATION info;
};

Started start(std::string commandLine, DWORD flags = kHeld, BOOL inheritHandles = TRUE) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    Started result = {};
    SetLastError(0);
    result.created = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, inheritHandles, flags, nullptr,
                                    nullptr, &startup, &result.info);
    result.error = GetLastError();
    return result;
}

void finish(PROCESS_INFORMATION& info) {
    EXPECT_EQ(WaitForMultipleObjects(1, &info.hProcess, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
}

// Ends a child whatever state it is in, for tear-downs: closing handles that
// are already closed fails harmlessly.
void endChild(PROCESS_INFORMATION& info) {
    if (TerminateProcess(info.hProcess, 1)) WaitForMultipleObjects(1, &info.hProcess, FALSE, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

std::string readLink(const std::string& path) {
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// One field of /proc/PID/status, as text, or empty once the process is gone.
std::string statusField(DWORD pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            std::string value = line.substr(key.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "";
}

// Waits until `ready` holds, for at most the hang guard of ten seconds: long
// enough for any loaded machine, and an answer either way.
template <typename Condition>
bool eventually(Condition ready) {
    auto deadline = std::chrono::steady_clock::now() + hangGuard(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether this kernel and whatever filters this process's calls let clone3
// through: it then fails on the unreadable argument, not before it.
bool clone3Allowed() {
    long result = syscall(SYS_clone3, reinterpret_cast<void*>(8), 64ul);
    return result < 0 && errno == EFAULT;
}

class HeldStart : public ::testing::Test {
protected:
    fs::path folder = fs::temp_directory_path() / ("platform-" + std::to_string(getpid()));
    fs::path mark = folder / "mark";
    std::vector<PROCESS_INFORMATION> started;

    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override {
        for (PROCESS_INFORMATION& info : started) endChild(info);
        fs::remove_all(folder);
    }
    Started startTracked(const std::string& commandLine, DWORD flags = kHeld) {
        Started child = start(commandLine, flags);
        if (child.created) started.push_back(child.info);
        return child;
    }
    // A held child has run nothing of `program` while it sleeps in its hold
    // as something else (this test program, or valgrind's host of it).
    void expectHeld(DWORD pid, const std::string& program) {
        std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        std::string state;
        eventually([&] {
            state = statusField(pid, "State");
            return state.empty() || state[0] == 'S' || state[0] == 'Z';
        });
        EXPECT_EQ(state.substr(0, 1), "S") << "the held child is not asleep in its hold: " << state;
        EXPECT_NE(readLink(exe), fs::canonical(program).string()) << "the held child exec'd before its release";
    }
};

TEST_F(HeldStart, AHeldChildRunsNothingUntilResumedAndKeepsItsAffinity) {
    Started child = startTracked("/usr/bin/touch " + mark.string());
    ASSERT_TRUE(child.created) << child.error;
    expectHeld(child.info.dwProcessId, "/usr/bin/touch");
    EXPECT_FALSE(fs::exists(mark)) << "the held child ran";

    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    DWORD_PTR lowest = processMask & (~processMask + 1);
    ASSERT_TRUE(SetProcessAffinityMask(child.info.hProcess, lowest));
    DWORD_PTR childMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(child.info.hProcess, &childMask, &systemMask));
    EXPECT_EQ(childMask, lowest);
    expectHeld(child.info.dwProcessId, "/usr/bin/touch");
    EXPECT_FALSE(fs::exists(mark)) << "the held child ran when pinned";

    EXPECT_EQ(ResumeThread(child.info.hThread), 1u);
    EXPECT_EQ(ResumeThread(child.info.hThread), 0u) << "a running thread has no suspensions left";
    finish(child.info);
    EXPECT_TRUE(fs::exists(mark));
}

TEST_F(HeldStart, ClosingTheThreadOfAHeldChildEndsItUnrun) {
    Started child = startTracked("/usr/bin/touch " + mark.string());
    ASSERT_TRUE(child.created) << child.error;
    expectHeld(child.info.dwProcessId, "/usr/bin/touch");
    EXPECT_TRUE(CloseHandle(child.info.hThread));
    EXPECT_EQ(WaitForMultipleObjects(1, &child.info.hProcess, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(child.info.hProcess));
    EXPECT_FALSE(fs::exists(mark));
}

TEST_F(HeldStart, ATerminatedChildEndsAndTheWaitNamesTheFirstEnded) {
    Started slow = startTracked("/bin/sleep 30", CREATE_NEW_CONSOLE);
    Started held = startTracked("/bin/sleep 30");
    ASSERT_TRUE(slow.created && held.created);
    HANDLE both[] = {slow.info.hProcess, held.info.hProcess};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 50), WAIT_TIMEOUT);
    EXPECT_TRUE(TerminateProcess(held.info.hProcess, 1));
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(TerminateProcess(slow.info.hProcess, 1));
    EXPECT_EQ(WaitForMultipleObjects(1, both, FALSE, INFINITE), WAIT_OBJECT_0);
    // Both have ended and stay signalled: the lowest position wins.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0);
    finish(slow.info);
    finish(held.info);
}

// An ended child stays a zombie, its pid its own, for as long as its handle
// is open, through waits on it and on other children: a pid reaped behind an
// open handle could be taken by another process, which the handle would then
// name. Closing the handle reaps it.
TEST_F(HeldStart, AnEndedChildIsKeptAsAZombieUntilItsHandleIsClosed) {
    Started ended = startTracked("/bin/true");
    Started other = startTracked("/bin/sleep 30");
    ASSERT_TRUE(ended.created && other.created);
    ASSERT_NE(ResumeThread(ended.info.hThread), 0xFFFFFFFFu);
    ASSERT_NE(ResumeThread(other.info.hThread), 0xFFFFFFFFu);
    HANDLE both[] = {other.info.hProcess, ended.info.hProcess};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    // Waited for again, alone and beside the other, and its exit code read.
    EXPECT_EQ(WaitForMultipleObjects(1, &ended.info.hProcess, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(ended.info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    std::string pid = std::to_string(ended.info.dwProcessId);
    EXPECT_EQ(statusField(ended.info.dwProcessId, "State").substr(0, 1), "Z") << "pid " << pid;
    EXPECT_EQ(statusField(ended.info.dwProcessId, "PPid"), std::to_string(getpid()));
    EXPECT_TRUE(CloseHandle(ended.info.hThread));
    EXPECT_EQ(statusField(ended.info.dwProcessId, "State").substr(0, 1), "Z") << "the process handle is still open";
    EXPECT_TRUE(CloseHandle(ended.info.hProcess));
    EXPECT_TRUE(eventually([&] { return statusField(ended.info.dwProcessId, "PPid") != std::to_string(getpid()); }))
        << "closed, the zombie is reaped";
    EXPECT_TRUE(TerminateProcess(other.info.hProcess, 1));
    finish(other.info);
}

// A batch waits on a child per processor, beyond the 64 that
// WaitForMultipleObjects takes: the wider wait names the child that ended
// among all of them, and the narrow one still refuses more than 64.
TEST_F(HeldStart, TheWideWaitNamesTheEndedChildAmongMoreThanSixtyFour) {
    constexpr int kCount = 100;
    std::vector<Started> started;
    std::vector<HANDLE> processes;
    for (int i = 0; i < kCount; ++i) {
        started.push_back(startTracked("/bin/sleep 30"));
        ASSERT_TRUE(started.back().created) << i << ": " << started.back().error;
        processes.push_back(started.back().info.hProcess);
    }
    DWORD ended = 0;
    EXPECT_EQ(waitForAnyChild(processes.data(), kCount, 50, &ended), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(kCount, processes.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_TRUE(TerminateProcess(processes[97], 1));
    EXPECT_EQ(waitForAnyChild(processes.data(), kCount, INFINITE, &ended), WAIT_OBJECT_0);
    EXPECT_EQ(ended, 97u);
    EXPECT_TRUE(TerminateProcess(processes[70], 1));
    EXPECT_EQ(waitForAnyChild(processes.data(), 97, INFINITE, &ended), WAIT_OBJECT_0);
    EXPECT_EQ(ended, 70u);
    // Both have ended and stay signalled: the lowest position wins.
    EXPECT_EQ(waitForAnyChild(processes.data(), kCount, INFINITE, &ended), WAIT_OBJECT_0);
    EXPECT_EQ(ended, 70u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(processes[70], &code));
    EXPECT_EQ(code, 0x80000000u + SIGKILL);
    EXPECT_TRUE(GetExitCodeProcess(processes[0], &code));
    EXPECT_EQ(code, STILL_ACTIVE);
}

enum LoadFault { LOADS, MISSING_INTERPRETER, JUNK_IMAGE, FOREIGN_IMAGE, OPEN_FOR_WRITING, HUGE_ENVIRONMENT };

// Writes at `program` a file that the look-up lets through, since it starts
// as an image or a script, and that fails the exec as `fault` says; a copy
// of touch where only the circumstances of the exec make it fail.
void writeProgram(const fs::path& program, LoadFault fault) {
    std::ofstream out(program, std::ios::binary);
    if (fault == MISSING_INTERPRETER) out << "#!/nonexistent/interpreter\n";
    if (fault == JUNK_IMAGE) out << "\x7f" "ELF" << std::string(124, '\xa5');
    if (fault == FOREIGN_IMAGE) {
        // A well-formed header of an executable for another processor.
        Elf64_Ehdr header = {};
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = ELFCLASS64;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_type = ET_EXEC;
        Elf64_Ehdr own = {};
        std::ifstream("/proc/self/exe", std::ios::binary).read(reinterpret_cast<char*>(&own), sizeof own);
        header.e_machine = own.e_machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
        header.e_version = EV_CURRENT;
        header.e_ehsize = sizeof header;
        header.e_phentsize = sizeof(Elf64_Phdr);
        out.write(reinterpret_cast<const char*>(&header), sizeof header);
    }
    if (fault == LOADS || fault == OPEN_FOR_WRITING || fault == HUGE_ENVIRONMENT) {
        out << std::ifstream("/usr/bin/touch", std::ios::binary).rdbuf();
    }
    out.close();
    fs::permissions(program, fs::perms::owner_all);
}

// More than exec takes however large the stack limit: the kernel allows the
// strings a quarter of it, and at most three quarters of 8 MiB.
void growEnvironment(bool grow) {
    const std::string fill(120 * 1024, 'x');
    for (int i = 0; i < 64; ++i) {
        std::string name = "HELD_START_FILL_" + std::to_string(i);
        if (grow) setenv(name.c_str(), fill.c_str(), 1);
        if (!grow) unsetenv(name.c_str());
    }
}

// What only the exec finds, after the look-up let the program through, is
// how the child ended: the errno of the exec, read once the released child
// has ended, having run nothing; a program that loads ends with its own
// exit code. The table runs on
// the held clone here, and on the fork path in platform_tests_old_kernel.
TEST_F(HeldStart, AnExecThatFailsAfterTheLookUpIsTheOutcomeOfTheStart) {
    struct Case {
        const char* name;
        LoadFault fault;
        DWORD error;  // 0: the program runs
    };
    const Case cases[] = {
        {"a program that loads", LOADS, 0},
        {"a script whose interpreter is missing", MISSING_INTERPRETER, ENOENT},
        {"an image that is junk past its magic number", JUNK_IMAGE, ENOEXEC},
        {"an image for another processor", FOREIGN_IMAGE, ENOEXEC},
        {"the program open for writing", OPEN_FOR_WRITING, ETXTBSY},
        {"an environment larger than exec takes", HUGE_ENVIRONMENT, E2BIG},
    };
    fs::path program = folder / "program";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(mark);
        writeProgram(program, c.fault);
        int writer = c.fault == OPEN_FOR_WRITING ? open(program.c_str(), O_WRONLY | O_CLOEXEC) : -1;
        if (c.fault == HUGE_ENVIRONMENT) growEnvironment(true);

        Started child = startTracked(program.string() + " " + mark.string());
        EXPECT_TRUE(child.created) << "the look-up refused it: " << child.error;
        ChildEnd end;
        end.code = 0xdeadu;
        if (child.created) {
            EXPECT_EQ(ResumeThread(child.info.hThread), 1u);
            EXPECT_EQ(WaitForMultipleObjects(1, &child.info.hProcess, FALSE, INFINITE), WAIT_OBJECT_0);
            SetLastError(0);
            EXPECT_TRUE(readChildEnd(child.info.hProcess, &end)) << GetLastError();
            ChildEnd again;
            EXPECT_TRUE(readChildEnd(child.info.hProcess, &again));
            EXPECT_EQ(again.ranProgram, end.ranProgram) << "asked again";
            EXPECT_EQ(again.code, end.code) << "asked again";
            finish(child.info);
            started.clear();
        }
        if (writer >= 0) close(writer);
        if (c.fault == HUGE_ENVIRONMENT) growEnvironment(false);

        EXPECT_EQ(end.ranProgram, c.error == 0);
        // What touch exits with once it has made its mark, or the exec's errno.
        EXPECT_EQ(end.code, c.error) << std::strerror(static_cast<int>(end.code));
        EXPECT_EQ(fs::exists(mark), c.error == 0) << "the program ran, or did not";
    }
}

// Every held child reads its program and arguments from its own record until
// it execs. Children held side by side, with command lines that differ in
// program, length and number of words (one too long for the record's own
// buffer), each make exactly the files their own line names.
TEST_F(HeldStart, EachChildRunsItsOwnCommandLine) {
    const int heldAtOnce = MAXIMUM_WAIT_OBJECTS - 4;
    const char* programs[] = {"/usr/bin/touch", "/bin/touch", "touch"};
    std::set<std::string> expected;
    int next = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<PROCESS_INFORMATION> held;
        for (int i = 0; i < heldAtOnce; ++i, ++next) {
            std::string line = programs[next % 3];
            int words = 1 + next % 4;
            for (int w = 0; w < words; ++w) {
                std::string name = "f" + std::to_string(next) + "-" + std::to_string(w);
                if (next % 17 == 0) name += std::string(200, 'x');
                line += " " + (folder / name).string();
                expected.insert(name);
            }
            Started child = startTracked(line);
            ASSERT_TRUE(child.created) << line << ": " << child.error;
            held.push_back(child.info);
        }
        // Released last first, so that no child runs while the next one's
        // line is written.
        for (auto it = held.rbegin(); it != held.rend(); ++it) EXPECT_EQ(ResumeThread(it->hThread), 1u);
        for (PROCESS_INFORMATION& info : held) finish(info);
        started.clear();
    }
    std::set<std::string> made;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) made.insert(entry.path().filename());
    EXPECT_EQ(made, expected);
}

// The job program starts with no signal blocked and none ignored, whatever
// the scheduler blocks, ignores or catches; in a session of its own, with
// /dev/null as its standard streams and no other descriptor. The dispositions are read once per
// process, at its first create, so the case runs in a process of its own.
void startWithSignalsSetThenCheckTheChild() {
    // What this process inherited is marked close-on-exec first, as the
    // scheduler's start-up marks it; what is left open in the child is then
    // the platform's own.
    std::vector<int> inherited;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        inherited.push_back(std::atoi(entry.path().filename().c_str()));
    }
    for (int fd : inherited) {
        if (fd > 2) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction caught = {};
    caught.sa_handler = [](int) {};
    sigaction(SIGUSR1, &ignore, nullptr);
    sigaction(SIGUSR2, &caught, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);

    Started child = start("/bin/sleep 30");
    if (!child.created) {
        std::fprintf(stderr, "not created: %u\n", static_cast<unsigned>(child.error));
        std::_Exit(1);
    }
    std::string sleep = fs::canonical("/bin/sleep").string();
    std::string exe = "/proc/" + std::to_string(child.info.dwProcessId) + "/exe";
    ResumeThread(child.info.hThread);
    std::string proc = "/proc/" + std::to_string(child.info.dwProcessId);
    // Looked at once sleep sleeps, not while its loader still has files open.
    std::string sleeping = std::to_string(SYS_clock_nanosleep) + " ";
    bool execd = eventually([&] {
        std::ifstream call(proc + "/syscall");
        std::string line;
        std::getline(call, line);
        return readLink(exe) == sleep && line.rfind(sleeping, 0) == 0;
    });
    std::string blockedInChild = statusField(child.info.dwProcessId, "SigBlk");
    std::string ignoredInChild = statusField(child.info.dwProcessId, "SigIgn");
    bool ownSession = getsid(static_cast<pid_t>(child.info.dwProcessId)) == static_cast<pid_t>(child.info.dwProcessId);
    std::vector<std::string> descriptors;
    for (const fs::directory_entry& entry : fs::directory_iterator(proc + "/fd")) {
        descriptors.push_back(entry.path().filename().string() + ":" + readLink(entry.path().string()));
    }
    std::sort(descriptors.begin(), descriptors.end());
    std::string streams;
    for (const std::string& descriptor : descriptors) streams += descriptor + " ";
    endChild(child.info);
    std::fprintf(stderr, "exec'd %d blocked %s ignored %s own session %d descriptors %s\n", execd ? 1 : 0,
                 blockedInChild.c_str(), ignoredInChild.c_str(), ownSession ? 1 : 0, streams.c_str());
    std::_Exit(0);
}

TEST(HeldStartSignals, AChildStartsWithACleanSignalState) {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(startWithSignalsSetThenCheckTheChild(), ::testing::ExitedWithCode(0),
                "exec'd 1 blocked 0000000000000000 ignored 0000000000000000 own session 1 "
                "descriptors 0:/dev/null 1:/dev/null 2:/dev/null \n");
}

// A disposition set after an earlier start is reset in a later child too:
// the child reads the handler set at each start. An ignored one would
// otherwise pass on across the exec. Run in a child of the test, whose
// dispositions it changes; it writes the later child's ignored set.
[[noreturn]] void ignoreAfterAStartThenCheckTheNextChild() {
    Started first = start("/bin/sleep 30");
    if (!first.created) std::_Exit(1);
    ResumeThread(first.info.hThread);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, nullptr);
    Started child = start("/bin/sleep 30");
    if (!child.created) std::_Exit(1);
    ResumeThread(child.info.hThread);
    std::string sleep = fs::canonical("/bin/sleep").string();
    std::string exe = "/proc/" + std::to_string(child.info.dwProcessId) + "/exe";
    bool execd = eventually([&] { return readLink(exe) == sleep; });
    std::string ignoredInChild = statusField(child.info.dwProcessId, "SigIgn");
    endChild(child.info);
    endChild(first.info);
    std::fprintf(stderr, "exec'd %d ignored %s\n", execd ? 1 : 0, ignoredInChild.c_str());
    std::_Exit(0);
}

TEST(HeldStartSignals, ADispositionSetAfterAnEarlierStartIsResetInTheNextChild) {
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(ignoreAfterAStartThenCheckTheNextChild(), ::testing::ExitedWithCode(0),
                "exec'd 1 ignored 0000000000000000\n");
}

// Where clone3 is let through, the held child shares this process's memory
// until it execs; where it is refused, it is a forked copy.
TEST_F(HeldStart, TheHeldCloneIsTakenWhereClone3IsAllowedAndForkElsewhere) {
    bool allowed = clone3Allowed();
    Started child = startTracked("/bin/true");
    ASSERT_TRUE(child.created) << child.error;
    long same = syscall(SYS_kcmp, getpid(), static_cast<pid_t>(child.info.dwProcessId), kKcmpVm, 0, 0);
    if (same < 0) GTEST_SKIP() << "kcmp is not available here: " << std::strerror(errno);
    EXPECT_EQ(same == 0, allowed) << (allowed ? "clone3 is allowed, yet the child was forked"
                                              : "clone3 is refused, yet the child shares memory");
    RecordProperty("held_start", allowed ? "clone3" : "fork");
}

// A parent killed outright while its children are held, so that it cannot
// clean up, leaves none that later runs: each ends without running its
// program. The parent is a forked copy of this test; its children come to
// this process, made their subreaper, to be waited for.
TEST_F(HeldStart, AParentKilledWhileChildrenAreHeldLeavesNoneThatRuns) {
    const int count = 8;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    pid_t parent = fork();
    if (parent == 0) {
        close(pids[0]);
        for (int i = 0; i < count; ++i) {
            Started child = start("/usr/bin/touch " + (folder / ("held-" + std::to_string(i))).string());
            int pid = child.created ? static_cast<int>(child.info.dwProcessId) : -1;
            if (write(pids[1], &pid, sizeof pid) != sizeof pid) _exit(1);
        }
        for (;;) pause();
    }
    close(pids[1]);
    std::vector<pid_t> held;
    int pid = 0;
    while (parent > 0 && read(pids[0], &pid, sizeof pid) == sizeof pid && static_cast<int>(held.size()) < count) {
        held.push_back(pid);
        if (static_cast<int>(held.size()) == count) break;
    }
    close(pids[0]);
    ASSERT_GT(parent, 0);
    for (pid_t child : held) {
        if (child > 0) expectHeld(static_cast<DWORD>(child), "/usr/bin/touch");
    }
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    for (pid_t child : held) ASSERT_GT(child, 0) << "the parent could not create a held child";
    std::vector<int> statuses(held.size(), -1);
    eventually([&] {
        bool all = true;
        for (std::size_t i = 0; i < held.size(); ++i) {
            if (statuses[i] == -1 && waitpid(held[i], &statuses[i], WNOHANG) != held[i]) {
                statuses[i] = -1;
                all = false;
            }
        }
        return all;
    });
    for (std::size_t i = 0; i < held.size(); ++i) {
        int status = statuses[i];
        if (status == -1) {
            kill(held[i], SIGKILL);
            waitpid(held[i], nullptr, 0);
            ADD_FAILURE() << "child " << held[i] << " outlived its parent";
            continue;
        }
        bool unrun = (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                     (WIFEXITED(status) && WEXITSTATUS(status) == 127);
        EXPECT_TRUE(unrun) << "child " << held[i] << " ended with status " << status;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::vector<std::string> made;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) made.push_back(entry.path().filename());
    EXPECT_TRUE(made.empty()) << "a held child ran: " << made.front();
}

// A parent that dies after making its child and letting it go, but before
// the child's first check of its parent, leaves a child that runs nothing.
// The window is microseconds wide; it is held open here by tracing the
// parent: its child is then stopped before its first instruction, as every
// child of a process traced for forks is, and is let go only once the
// parent has released it and been killed. The child's parent is then this
// process, its subreaper, and no longer the one it was made by. The same on
// the held clone, where the check comes first, and on the fork path (under
// old_kernel), where it follows the release.
TEST_F(HeldStart, AParentDeadBeforeItsChildsFirstCheckLeavesAChildThatRunsNothing) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int go[2];
    int released[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(released, O_CLOEXEC), 0);
    pid_t parent = fork();
    if (parent == 0) {
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) _exit(1);
        Started child = start("/usr/bin/touch " + mark.string());
        if (!child.created || ResumeThread(child.info.hThread) != 1) _exit(2);
        if (write(released[1], &byte, 1) != 1) _exit(3);
        for (;;) pause();
    }
    ASSERT_GT(parent, 0);
    close(go[0]);
    close(released[1]);
    auto endParent = [&] {
        kill(parent, SIGKILL);
        while (waitpid(parent, nullptr, __WALL) < 0 && errno == EINTR) {
        }
    };
    if (ptrace(PTRACE_SEIZE, parent, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEFORK)) != 0) {
        int error = errno;
        endParent();
        GTEST_SKIP() << "ptrace is not allowed here: " << std::strerror(error);
    }
    char byte = 1;
    ASSERT_EQ(write(go[1], &byte, 1), 1);

    // The parent stops at its fork, its child at its start.
    int status = 0;
    pid_t child = 0;
    if (waitpid(parent, &status, __WALL) != parent || status >> 8 != (SIGTRAP | (PTRACE_EVENT_FORK << 8))) {
        endParent();
        FAIL() << "the parent did not stop at its fork: status " << status;
    }
    unsigned long message = 0;
    ptrace(PTRACE_GETEVENTMSG, parent, nullptr, &message);
    child = static_cast<pid_t>(message);
    ASSERT_GT(child, 0);
    EXPECT_EQ(waitpid(child, &status, __WALL), child);
    EXPECT_TRUE(WIFSTOPPED(status)) << status;
    ASSERT_EQ(ptrace(PTRACE_CONT, parent, nullptr, nullptr), 0);

    // Released, then killed while its child still stands before its first
    // instruction.
    EXPECT_EQ(read(released[0], &byte, 1), 1) << "the parent could not create and release its child";
    close(released[0]);
    close(go[1]);
    endParent();
    EXPECT_EQ(ptrace(PTRACE_DETACH, child, nullptr, nullptr), 0);

    int childStatus = -1;
    bool endedInTime = eventually([&] { return waitpid(child, &childStatus, WNOHANG) == child; });
    if (!endedInTime) {
        kill(child, SIGKILL);
        waitpid(child, &childStatus, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(endedInTime) << "the child outlived its parent";
    EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 127) << "status " << childStatus;
    EXPECT_FALSE(fs::exists(mark)) << "the child of a dead parent ran its program";
}

// The handles of an ended child, closed, name an entry of the table that the
// next child takes. Each operation on them fails with EBADF, and the child
// that holds the entry now is left as it was: held, on its processors, open.
// Each operation gets an ended child and a live one of its own.
TEST_F(HeldStart, EveryOperationOnAClosedHandleWhoseEntryWasReusedFailsAndSparesItsChild) {
    PROCESS_INFORMATION closed = {};
    PROCESS_INFORMATION live = {};
    DWORD_PTR lowest = 0;
    struct Operation {
        const char* name;
        std::function<bool()> failed;  // whether the call returned its failure result
    };
    const Operation operations[] = {
        {"TerminateProcess", [&] { return !TerminateProcess(closed.hProcess, 1); }},
        {"WaitForMultipleObjects",
         [&] { return WaitForMultipleObjects(1, &closed.hProcess, FALSE, 0) == WAIT_FAILED; }},
        {"ResumeThread", [&] { return ResumeThread(closed.hThread) == 0xFFFFFFFFu; }},
        {"SetProcessAffinityMask", [&] { return !SetProcessAffinityMask(closed.hProcess, lowest); }},
        {"CloseHandle of the process", [&] { return !CloseHandle(closed.hProcess); }},
        {"CloseHandle of the thread", [&] { return !CloseHandle(closed.hThread); }},
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        Started ended = start("/bin/true", CREATE_NEW_CONSOLE);
        ASSERT_TRUE(ended.created) << ended.error;
        closed = ended.info;
        finish(ended.info);
        Started held = startTracked("/bin/sleep 30");
        ASSERT_TRUE(held.created) << held.error;
        live = held.info;
        const std::uintptr_t entryBits = 0xfe;
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(live.hProcess) & entryBits,
                  reinterpret_cast<std::uintptr_t>(closed.hProcess) & entryBits)
            << "the live child did not take the ended one's entry";
        DWORD_PTR liveMask = 0;
        DWORD_PTR systemMask = 0;
        ASSERT_TRUE(GetProcessAffinityMask(live.hProcess, &liveMask, &systemMask));
        lowest = liveMask & (~liveMask + 1);

        SetLastError(0);
        EXPECT_TRUE(operation.failed());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
        EXPECT_EQ(WaitForMultipleObjects(1, &live.hProcess, FALSE, 0), WAIT_TIMEOUT) << "the live child ended";
        DWORD_PTR mask = 0;
        EXPECT_TRUE(GetProcessAffinityMask(live.hProcess, &mask, &systemMask)) << "the live child's handle";
        EXPECT_EQ(mask, liveMask) << "the live child was pinned";
        expectHeld(live.dwProcessId, "/bin/sleep");
        EXPECT_EQ(ResumeThread(live.hThread), 1u) << "the live child was resumed, or its thread handle closed";
        EXPECT_TRUE(TerminateProcess(live.hProcess, 1)) << "the live child's process handle";
        finish(started.back());
        started.pop_back();
    }
}

TEST(PlatformErrors, UnsupportedOrWrongArgumentsFailWithAnExplicitCode) {
    fs::path text = fs::temp_directory_path() / ("platform-text-" + std::to_string(getpid()));
    {
        std::FILE* file = std::fopen(text.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("plain text\n", file);
        std::fclose(file);
    }
    fs::permissions(text, fs::perms::owner_all);
    struct CreateCase {
        const char* name;
        std::string commandLine;
        DWORD flags;
        BOOL inheritHandles;
        DWORD error;
    };
    const CreateCase creates[] = {
        {"missing program", "/nonexistent/busyWork_64.exe 1", kHeld, TRUE, ENOENT},
        {"a directory", "/tmp 1", kHeld, TRUE, EACCES},
        {"not an image", text.string(), kHeld, TRUE, ENOEXEC},
        {"not executable", "/etc/passwd", kHeld, TRUE, EACCES},
        {"quoted name with a blank", "\"/nonexistent dir/busyWork_64.exe\" 1", kHeld, TRUE, ENOENT},
        {"empty command line", "   ", kHeld, TRUE, EINVAL},
        {"empty long command line", std::string(1000, ' '), kHeld, TRUE, EINVAL},
        {"unsupported flag", "/bin/true", kHeld | 0x8u, TRUE, EINVAL},
        {"handles not inherited", "/bin/true", kHeld, FALSE, EINVAL},
    };
    for (const CreateCase& c : creates) {
        Started child = start(c.commandLine, c.flags, c.inheritHandles);
        EXPECT_FALSE(child.created) << c.name;
        EXPECT_EQ(child.error, c.error) << c.name;
        if (child.created) endChild(child.info);
    }
    fs::remove(text);

    HANDLE none[1] = {nullptr};
    std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, nullptr);
    struct WaitCase {
        const char* name;
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
    };
    const WaitCase waits[] = {
        {"no handles", 0, none, FALSE, EINVAL},
        {"more than the limit", MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), FALSE, EINVAL},
        {"wait for all", 1, none, TRUE, EINVAL},
        {"not a child", 1, none, FALSE, EBADF},
    };
    for (const WaitCase& c : waits) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, INFINITE), WAIT_FAILED) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }

    Started child = start("/bin/true", CREATE_NEW_CONSOLE);
    ASSERT_TRUE(child.created);
    HANDLE process = child.info.hProcess;
    finish(child.info);
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(1, &process, FALSE, INFINITE), WAIT_FAILED) << "a closed handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    EXPECT_FALSE(CloseHandle(process)) << "closed twice";
    ChildEnd end;
    EXPECT_FALSE(readChildEnd(process, &end)) << "the end of a closed handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    // An end is read only once the child has been let run and has ended: a
    // held child was given no program, and a running one may not have
    // loaded it yet.
    for (DWORD flags : {kHeld, CREATE_NEW_CONSOLE}) {
        Started running = start("/bin/sleep 30", flags);
        ASSERT_TRUE(running.created) << running.error;
        SetLastError(0);
        EXPECT_FALSE(readChildEnd(running.info.hProcess, &end)) << flags;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL)) << flags;
        endChild(running.info);
    }
    EXPECT_EQ(ResumeThread(child.info.hThread), 0xFFFFFFFFu);
    EXPECT_FALSE(SetProcessAffinityMask(GetCurrentProcess(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));

    LPSTR message = nullptr;
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr),
              0u)
        << "only system texts in allocated buffers are supported";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, ENOENT, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr),
              26u);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "No such file or directory\n");
    LocalFree(message);
    // Inserts to fill come with their arguments; without them the call fails.
    const DWORD filling = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    EXPECT_EQ(FormatMessageA(filling, nullptr, ENOENT, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    DWORD_PTR names[9] = {};
    EXPECT_EQ(FormatMessageA(filling, nullptr, ENOENT, 0, reinterpret_cast<LPSTR>(&message), 0, names), 26u);
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message, "No such file or directory\n");
    LocalFree(message);
}

}  // namespace

namespace {

// The lock of a whole file, as two runs see it: each open of the file is a
// run of its own (flock's lock is the open file's). A range other than the
// whole file is refused, not widened; a handle that names no file too.
TEST(JournalLock, TheWholeFileIsLockedForOneWriterOrManyReadersAndNoLessIsTaken) {
    fs::path path = fs::temp_directory_path() / ("platform-lock-" + std::to_string(getpid()));
    fs::remove(path);
    struct Case {
        const char* name;
        bool firstExclusive;
        bool secondExclusive;
        bool granted;
    };
    const Case cases[] = {
        {"a writer, then a writer", true, true, false},
        {"a writer, then a reader", true, false, false},
        {"a reader, then a writer", false, true, false},
        {"a reader, then a reader", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* first = openJournal(path.c_str());
        std::FILE* second = openJournal(path.c_str());
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(lockWholeFile(first, c.firstExclusive));
        SetLastError(0);
        EXPECT_EQ(lockWholeFile(second, c.secondExclusive) != FALSE, c.granted);
        if (!c.granted) {
            EXPECT_TRUE(isLockedElsewhere(GetLastError())) << GetLastError();
        }
        // The lock ends with the file's close, and the other may take it.
        std::fclose(first);
        std::fclose(second);
        std::FILE* again = openJournal(path.c_str());
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(lockWholeFile(again, true));
        std::fclose(again);
    }

    std::FILE* file = openJournal(path.c_str());
    ASSERT_NE(file, nullptr);
    HANDLE handle = fileHandleOf(file);
    struct RangeCase {
        const char* name;
        DWORD offset;
        DWORD lengthLow;
        DWORD flags;
        DWORD error;
    };
    const RangeCase ranges[] = {
        {"a part from the start", 0, 100, LOCKFILE_FAIL_IMMEDIATELY, EINVAL},
        {"the rest from an offset", 10, MAXDWORD, LOCKFILE_FAIL_IMMEDIATELY, EINVAL},
        {"an unknown flag", 0, MAXDWORD, LOCKFILE_FAIL_IMMEDIATELY | 0x4u, EINVAL},
    };
    for (const RangeCase& c : ranges) {
        OVERLAPPED at = {};
        at.Offset = c.offset;
        SetLastError(0);
        EXPECT_FALSE(LockFileEx(handle, c.flags, 0, c.lengthLow, MAXDWORD, &at)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    OVERLAPPED whole = {};
    SetLastError(0);
    EXPECT_FALSE(LockFileEx(GetCurrentProcess(), LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF)) << "a process handle";
    std::fclose(file);
    fs::remove(path);
}

}  // namespace
