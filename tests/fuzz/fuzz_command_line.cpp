// Whole runs on any command line, against the fake platform: the input's
// NUL-separated pieces are the arguments. A run must not crash, must end with
// a known status, and when it runs jobs it must start every one of them once,
// in the order of the schedule type, with the duration as read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "core/command_line.h"
#include "scheduler/run_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = {"scheduler"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    words.push_back(current);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    fakeReset(0xa, {});
    int status = runScheduler(static_cast<int>(words.size()), argv.data());
    const FakeState& world = fakeState();
    if (!world.faults.empty()) std::abort();

    int argc = static_cast<int>(words.size());
    bool usage = argc <= 2 || static_cast<std::uint32_t>(readInt32(words[1].c_str())) > 2;
    if (usage) {
        if (status != RUN_USAGE_SHOWN || !world.children.empty()) std::abort();
        return 0;
    }
    if (status != RUN_ALL_JOBS_ENDED) std::abort();

    std::vector<std::int32_t> expected;
    for (int i = 2; i < argc; ++i) expected.push_back(readInt32(words[static_cast<std::size_t>(i)].c_str()));
    std::int32_t type = readInt32(words[1].c_str());
    if (type == SHORTEST_JOB_FIRST) std::sort(expected.begin(), expected.end());
    if (type == LONGEST_JOB_FIRST) std::sort(expected.begin(), expected.end(), std::greater<std::int32_t>());
    if (world.children.size() != expected.size()) std::abort();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FakeChild& child = world.children[i];
        if (child.commandLine != "busyWork_64.exe " + std::to_string(expected[i])) std::abort();
        if (child.pinnedMask != 0x2 && child.pinnedMask != 0x8) std::abort();
        if (child.processCloses != 1 || child.threadCloses != 1) std::abort();
    }
    return 0;
}
