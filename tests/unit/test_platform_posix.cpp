// The Linux process operations on their own: the held start, the handle
// checks, and the explicit errors for what is not supported.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

const DWORD kHeld = CREATE_SUSPENDED | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS;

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

class HeldStart : public ::testing::Test {
protected:
    fs::path mark = fs::temp_directory_path() / ("platform-mark-" + std::to_string(getpid()));
    void SetUp() override { fs::remove(mark); }
    void TearDown() override { fs::remove(mark); }
};

TEST_F(HeldStart, AHeldChildRunsNothingUntilResumedAndKeepsItsAffinity) {
    Started child = start("/usr/bin/touch " + mark.string());
    ASSERT_TRUE(child.created) << child.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(mark)) << "the held child ran";

    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
    DWORD_PTR lowest = processMask & (~processMask + 1);
    ASSERT_TRUE(SetProcessAffinityMask(child.info.hProcess, lowest));
    DWORD_PTR childMask = 0;
    ASSERT_TRUE(GetProcessAffinityMask(child.info.hProcess, &childMask, &systemMask));
    EXPECT_EQ(childMask, lowest);

    EXPECT_EQ(ResumeThread(child.info.hThread), 1u);
    EXPECT_EQ(ResumeThread(child.info.hThread), 0u) << "a running thread has no suspensions left";
    finish(child.info);
    EXPECT_TRUE(fs::exists(mark));
}

TEST_F(HeldStart, ClosingTheThreadOfAHeldChildEndsItUnrun) {
    Started child = start("/usr/bin/touch " + mark.string());
    ASSERT_TRUE(child.created) << child.error;
    EXPECT_TRUE(CloseHandle(child.info.hThread));
    EXPECT_EQ(WaitForMultipleObjects(1, &child.info.hProcess, FALSE, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(child.info.hProcess));
    EXPECT_FALSE(fs::exists(mark));
}

TEST_F(HeldStart, ATerminatedChildEndsAndTheWaitNamesTheFirstEnded) {
    Started slow = start("/bin/sleep 30", CREATE_NEW_CONSOLE);
    Started held = start("/bin/sleep 30");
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
        {"quoted command line", "/bin/true \"a b\"", kHeld, TRUE, EINVAL},
        {"empty command line", "   ", kHeld, TRUE, EINVAL},
        {"unsupported flag", "/bin/true", kHeld | 0x8u, TRUE, EINVAL},
        {"handles not inherited", "/bin/true", kHeld, FALSE, EINVAL},
    };
    for (const CreateCase& c : creates) {
        Started child = start(c.commandLine, c.flags, c.inheritHandles);
        EXPECT_FALSE(child.created) << c.name;
        EXPECT_EQ(child.error, c.error) << c.name;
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
    EXPECT_EQ(ResumeThread(child.info.hThread), 0xFFFFFFFFu);
    EXPECT_FALSE(SetProcessAffinityMask(GetCurrentProcess(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));

    LPSTR message = nullptr;
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, reinterpret_cast<LPSTR>(&message), 0, nullptr),
              0u)
        << "only system texts in allocated buffers are supported";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
}

}  // namespace
