// The places of the processors read from folders laid out as the kernel's
// /sys/devices/system/cpu, made here for machines of several shapes, and the
// sets a job of K is given on each with some processors busy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/processor_topology.h"

namespace fs = std::filesystem;

namespace {

struct FakeProcessor {
    const char* siblings;  // its core's hardware threads
    int package;
    const char* cache;     // the processors sharing its level-3 cache
    int node;
};

struct FakeMachine {
    const char* name;
    std::vector<FakeProcessor> processors;  // processor i at entry i
};

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

// The machine as the kernel lays it out: each processor's topology, its own
// level-1 instruction and data caches and level-2 cache, the shared level-3
// one, and the NUMA nodes beside the cpu folder. Returns the cpu folder.
fs::path layOut(const FakeMachine& machine) {
    fs::path root = fs::temp_directory_path() / ("topology-" + std::to_string(getpid()) + "-" + machine.name);
    fs::remove_all(root);
    fs::path cpu = root / "cpu";
    std::vector<std::string> nodes(8);
    for (std::size_t i = 0; i < machine.processors.size(); ++i) {
        const FakeProcessor& p = machine.processors[i];
        fs::path folder = cpu / ("cpu" + std::to_string(i));
        writeFile(folder / "topology" / "thread_siblings_list", p.siblings);
        writeFile(folder / "topology" / "physical_package_id", std::to_string(p.package));
        const char* types[] = {"Data", "Instruction", "Unified", "Unified"};
        const int levels[] = {1, 1, 2, 3};
        for (int index = 0; index < 4; ++index) {
            fs::path cache = folder / "cache" / ("index" + std::to_string(index));
            writeFile(cache / "level", std::to_string(levels[index]));
            writeFile(cache / "type", types[index]);
            writeFile(cache / "shared_cpu_list", index == 3 ? p.cache : p.siblings);
        }
        std::string& list = nodes[static_cast<std::size_t>(p.node)];
        list += (list.empty() ? "" : ",") + std::to_string(i);
    }
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        if (!nodes[n].empty()) writeFile(root / "node" / ("node" + std::to_string(n)) / "cpulist", nodes[n]);
    }
    return cpu;
}

const FakeMachine kFlat = {"flat", {{"0", 0, "0-7", 0}, {"1", 0, "0-7", 0}, {"2", 0, "0-7", 0}, {"3", 0, "0-7", 0},
                                    {"4", 0, "0-7", 0}, {"5", 0, "0-7", 0}, {"6", 0, "0-7", 0}, {"7", 0, "0-7", 0}}};
// Four cores of two threads, numbered as Linux numbers them: n and n + 4.
const FakeMachine kThreaded = {"threaded",
                               {{"0,4", 0, "0-7", 0}, {"1,5", 0, "0-7", 0}, {"2,6", 0, "0-7", 0},
                                {"3,7", 0, "0-7", 0}, {"0,4", 0, "0-7", 0}, {"1,5", 0, "0-7", 0},
                                {"2,6", 0, "0-7", 0}, {"3,7", 0, "0-7", 0}}};
const FakeMachine kTwoSockets = {"sockets",
                                 {{"0", 0, "0-3", 0}, {"1", 0, "0-3", 0}, {"2", 0, "0-3", 0}, {"3", 0, "0-3", 0},
                                  {"4", 1, "4-7", 1}, {"5", 1, "4-7", 1}, {"6", 1, "4-7", 1}, {"7", 1, "4-7", 1}}};
// One package whose level-3 cache is split in two halves.
const FakeMachine kSplitCache = {"split",
                                 {{"0", 0, "0-3", 0}, {"1", 0, "0-3", 0}, {"2", 0, "0-3", 0}, {"3", 0, "0-3", 0},
                                  {"4", 0, "4-7", 0}, {"5", 0, "4-7", 0}, {"6", 0, "4-7", 0}, {"7", 0, "4-7", 0}}};

TEST(ProcessorTopology, TheFoldersPlacesAreRead) {
    struct Case {
        const FakeMachine* machine;
        std::vector<int> core, cache, package, node;
    };
    const Case cases[] = {
        {&kFlat, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {&kThreaded, {0, 1, 2, 3, 0, 1, 2, 3}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {&kTwoSockets, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 4, 4, 4, 4}, {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1}},
        {&kSplitCache, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 4, 4, 4, 4}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine->name);
        fs::path root = layOut(*c.machine);
        std::vector<ProcessorPlace> places;
        std::string why;
        ASSERT_TRUE(readTopologyFolder(root.string(), {0, 1, 2, 3, 4, 5, 6, 7}, &places, &why)) << why;
        std::vector<int> core, cache, package, node;
        for (const ProcessorPlace& place : places) {
            core.push_back(place.core);
            cache.push_back(place.cache);
            package.push_back(place.package);
            node.push_back(place.node);
        }
        EXPECT_EQ(core, c.core);
        EXPECT_EQ(cache, c.cache);
        EXPECT_EQ(package, c.package);
        EXPECT_EQ(node, c.node);
        fs::remove_all(root.parent_path());
    }
}

TEST(ProcessorTopology, AnUnreadableFolderSaysWhatIsMissing) {
    fs::path root = layOut(kFlat);
    fs::remove(root / "cpu5" / "topology" / "physical_package_id");
    std::vector<ProcessorPlace> places;
    std::string why;
    EXPECT_FALSE(readTopologyFolder(root.string(), {0, 5}, &places, &why));
    EXPECT_EQ(why, root.string() + "/cpu5/topology could not be read");
    // A set the folder does not describe at all.
    EXPECT_FALSE(readTopologyFolder(root.string(), {9}, &places, &why));
    fs::remove_all(root.parent_path());
}

TEST(ProcessorTopology, TheSetsChosenOnEachMachine) {
    struct Case {
        const FakeMachine* machine;
        std::vector<int> busy;
        int count;
        std::vector<int> chosen;  // empty: none can be had
    };
    const Case cases[] = {
        {&kFlat, {}, 1, {0}},
        {&kFlat, {0, 2}, 1, {1}},
        {&kFlat, {}, 2, {0, 1}},
        {&kFlat, {0}, 4, {1, 2, 3, 4}},
        {&kFlat, {1, 3, 5}, 5, {0, 2, 4, 6, 7}},
        {&kFlat, {1, 3, 5}, 6, {}},
        // A job of more than one gets whole cores, both threads of each.
        {&kThreaded, {}, 2, {0, 4}},
        {&kThreaded, {0}, 2, {1, 5}},
        {&kThreaded, {0}, 4, {1, 2, 5, 6}},
        {&kThreaded, {1}, 6, {0, 2, 3, 4, 6, 7}},
        // Too few whole cores: those first, then threads of cores in use.
        {&kThreaded, {0, 1, 2}, 4, {3, 4, 5, 7}},
        // One processor is the lowest free, on a core in use or not.
        {&kThreaded, {0}, 1, {1}},
        {&kThreaded, {0, 1, 2, 3}, 1, {4}},
        {&kTwoSockets, {0}, 3, {1, 2, 3}},
        {&kTwoSockets, {0}, 4, {4, 5, 6, 7}},
        {&kTwoSockets, {5}, 2, {0, 1}},
        {&kTwoSockets, {0, 4}, 4, {1, 2, 3, 5}},
        {&kSplitCache, {}, 2, {0, 1}},
        {&kSplitCache, {1}, 4, {4, 5, 6, 7}},
        {&kSplitCache, {1}, 3, {0, 2, 3}},
        {&kSplitCache, {}, 6, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        std::string trace = std::string(c.machine->name) + ", " + std::to_string(c.count) + " with busy";
        for (int b : c.busy) trace += " " + std::to_string(b);
        SCOPED_TRACE(trace);
        fs::path root = layOut(*c.machine);
        std::vector<ProcessorPlace> places;
        std::string why;
        ASSERT_TRUE(readTopologyFolder(root.string(), {0, 1, 2, 3, 4, 5, 6, 7}, &places, &why)) << why;
        fs::remove_all(root.parent_path());
        std::vector<char> isFree(8, 1);
        for (int b : c.busy) isFree[static_cast<std::size_t>(b)] = 0;
        std::vector<int> chosen(8, -1);
        bool found = chooseProcessors(places, isFree, c.count, chosen.data());
        EXPECT_EQ(found, !c.chosen.empty());
        if (!found) continue;
        chosen.resize(static_cast<std::size_t>(c.count));
        EXPECT_EQ(chosen, c.chosen);
    }
}

TEST(ProcessorTopology, ByNumberTheLowestFreeAreChosen) {
    // Processors 2, 3, 5, 8, 9 of a set that does not start at 0.
    std::vector<ProcessorPlace> places = placesByNumber({2, 3, 5, 8, 9});
    std::vector<char> isFree = {1, 0, 1, 1, 1};
    std::vector<int> chosen(3);
    ASSERT_TRUE(chooseProcessors(places, isFree, 3, chosen.data()));
    EXPECT_EQ(chosen, (std::vector<int>{0, 2, 3}));
}

TEST(ProcessorTopology, ListsReadAndWriteAsTasksetDoes) {
    struct Case {
        const char* text;
        std::vector<int> processors;  // empty: refused
        const char* written;
    };
    const Case cases[] = {
        {"0", {0}, "0"},
        {"0-3", {0, 1, 2, 3}, "0-3"},
        {"4,5", {4, 5}, "4,5"},
        {"4-5", {4, 5}, "4,5"},
        {"0-3,8,10-11", {0, 1, 2, 3, 8, 10, 11}, "0-3,8,10,11"},
        {"1,3-6,9", {1, 3, 4, 5, 6, 9}, "1,3-6,9"},
        {"", {}, ""},
        {"3-1", {}, ""},
        {"1,,2", {}, ""},
        {"a", {}, ""},
        {"1-", {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<int> processors;
        bool read = readProcessorList(c.text, &processors);
        EXPECT_EQ(read, !c.processors.empty()) << c.text;
        if (!read) continue;
        EXPECT_EQ(processors, c.processors) << c.text;
        EXPECT_EQ(formatProcessorList(processors.data(), static_cast<int>(processors.size())), c.written) << c.text;
    }
}

}  // namespace
