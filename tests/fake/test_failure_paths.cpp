// Whole runs of the scheduler against the fake platform, failing chosen calls
// at chosen points: the exact reports, which jobs start where, that every
// handle is closed exactly once, that nothing is waited for that could never
// end, and the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "scheduler/run_sequence.h"
#include "support/output_capture.h"

namespace {

// One whole run: the command line without the program name, the processors allowed, the calls to
// fail, and the exact text and status expected. The two texts are captured apart, so a case says
// nothing about how they interleave.
struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;
    DWORD_PTR processMask;
    std::vector<FakeFailure> failures;
    std::string out;  // after the banner line
    std::string err;
    int status;
};

// Mask 0x3 allows processors 0 and 1, which become slots 0 and 1; the id is the fixed one of the
// fake platform.
const std::string kBanner3 = "processAffinityMask=0x0003, processorCount=2, processId=4242\n";

std::string launched(int seconds, const char* mask) {
    return "launched " + std::to_string(seconds) + " second job on processor with mask " + mask + "\n";
}

std::string report(const char* operation, unsigned code) {
    // Prints the code as unsigned and expects the fake's text for it, so it suits codes without
    // the top bit. The case of an error without text spells its report out instead.
    return std::string("\n") + operation + " failed on error " + std::to_string(code) + ": text of " +
           std::to_string(code) + "\n";
}

// Failures are picked by call number, so each depends on the dispatch order. When create call 2
// fails for the jobs 4 6 7, job 6 is lost and slot 1 takes job 7 at once. When resume call 1
// fails, job 4 is ended, slot 0 goes to job 6 and slot 1 to job 7.
std::vector<FailureCase> failureCases() {
    const std::string list3558 = "\nScheduling job duartion times: 3 5 8 \n";
    // Durations decide which slot refills. For 1 6 7 9 on two processors, the first wait ends job
    // 1 at time 1 and job 7 takes slot 0; the second wait is chosen to fail, so job 9 gets no
    // launch line. Mask 0xffff0000 has no bit among the lowest sixteen, hence no slot, while
    // 0x3ffff has eighteen bits and is held to sixteen. Code 0x80000005 is shown as a signed
    // number: 2147483653 - 4294967296 = -2147483643.
    return {
        {"all well", {"1", "5", "3", "8"}, 0x3, {},
         kBanner3 + list3558 + launched(3, "0x0001") + launched(5, "0x0002") + launched(8, "0x0001"), "", 0},
        {"children ending together: lower slot first", {"0", "2", "2", "1", "1"}, 0x3, {},
         kBanner3 + "\nScheduling job duartion times: 2 2 1 1 \n" + launched(2, "0x0001") +
             launched(2, "0x0002") + launched(1, "0x0001") + launched(1, "0x0002"),
         "", 0},
        {"create fails: the slot takes the next job at once", {"0", "4", "6", "7"}, 0x3,
         {{FAKE_CREATE, 2, 2}},
         kBanner3 + "\nScheduling job duartion times: 4 6 7 \n" + launched(4, "0x0001") + launched(7, "0x0002"),
         report("CreateProcess", 2), 1},
        {"every create fails: each job reported, no hang", {"0", "1", "2", "3"}, 0x3,
         {{FAKE_CREATE, 1, 2}, {FAKE_CREATE, 2, 2}, {FAKE_CREATE, 3, 2}},
         kBanner3 + "\nScheduling job duartion times: 1 2 3 \n",
         report("CreateProcess", 2) + report("CreateProcess", 2) + report("CreateProcess", 2), 1},
        {"pinning fails: reported, the job still runs", {"0", "4", "6"}, 0x3, {{FAKE_PIN, 1, 5}},
         kBanner3 + "\nScheduling job duartion times: 4 6 \n" + launched(4, "0x0001") + launched(6, "0x0002"),
         report("SetProcessAffinityMask", 5), 1},
        {"resume fails: child ended, slot refilled", {"0", "4", "6", "7"}, 0x3, {{FAKE_RESUME, 1, 5}},
         kBanner3 + "\nScheduling job duartion times: 4 6 7 \n" + launched(6, "0x0001") + launched(7, "0x0002"),
         report("ResumeThread", 5), 1},
        {"the program could not be loaded: reported with its job at its end, a failed create", {"0", "4", "6", "7"},
         0x3, {{FAKE_PROGRAM_START, 1, 8}},
         kBanner3 + "\nScheduling job duartion times: 4 6 7 \n" + launched(4, "0x0001") + launched(6, "0x0002") +
             launched(7, "0x0001"),
         report("CreateProcess", 8) + "for the 4 second job launched on processor with mask 0x0001\n", 1},
        {"the last job's program could not be loaded", {"0", "1", "2"}, 0x1, {{FAKE_PROGRAM_START, 2, 26}},
         "processAffinityMask=0x0001, processorCount=1, processId=4242\n"
         "\nScheduling job duartion times: 1 2 \n" + launched(1, "0x0001") + launched(2, "0x0001"),
         report("CreateProcess", 26) + "for the 2 second job launched on processor with mask 0x0001\n", 1},
        {"wait fails: reported, children ended, nothing more starts", {"0", "4", "6", "7"}, 0x3,
         {{FAKE_WAIT, 1, 6}},
         kBanner3 + "\nScheduling job duartion times: 4 6 7 \n" + launched(4, "0x0001") + launched(6, "0x0002"),
         report("WaitForMultipleObjects", 6), 1},
        {"a later wait fails", {"0", "1", "6", "7", "9"}, 0x3, {{FAKE_WAIT, 2, 6}},
         kBanner3 + "\nScheduling job duartion times: 1 6 7 9 \n" + launched(1, "0x0001") +
             launched(6, "0x0002") + launched(7, "0x0001"),
         report("WaitForMultipleObjects", 6), 1},
        {"binding to the scheduler fails: the job is not started", {"0", "4", "6"}, 0x1, {{FAKE_BIND, 1, 5}},
         "processAffinityMask=0x0001, processorCount=1, processId=4242\n"
         "\nScheduling job duartion times: 4 6 \n" + launched(6, "0x0001"),
         report("AssignProcessToJobObject", 5), 1},
        {"preparing the process fails: nothing runs", {"0", "4"}, 0x1, {{FAKE_PREPARE, 1, 5}}, "",
         report("prepareSchedulerProcess", 5), 1},
        {"affinity query fails: no banner", {"0", "1"}, 0x3, {{FAKE_AFFINITY_QUERY, 1, 5}}, "",
         report("GetProcessAffinityMask", 5), 1},
        {"no usable processor among the lowest sixteen", {"0", "1", "2"}, 0xffff0000, {},
         "processAffinityMask=0xffff0000, processorCount=0, processId=4242\n"
         "\nScheduling job duartion times: 1 2 \n",
         "\nno processor among 0 to 15 is usable, so no job ran\n", 1},
        {"eighteen processors: sixteen slots", {"0", "0", "0"}, 0x3ffff, {},
         "processAffinityMask=0x3ffff, processorCount=16, processId=4242\n"
         "\nScheduling job duartion times: 0 0 \n" + launched(0, "0x0001") + launched(0, "0x0002"),
         "", 0},
        {"negative and zero durations still start", {"2", "-4", "0"}, 0x1, {},
         "processAffinityMask=0x0001, processorCount=1, processId=4242\n"
         "\nScheduling job duartion times: 0 -4 \n" + launched(0, "0x0001") + launched(-4, "0x0001"),
         "", 0},
        {"an error without text", {"0", "3"}, 0x1, {{FAKE_CREATE, 1, 0x80000005u}},
         "processAffinityMask=0x0001, processorCount=1, processId=4242\n"
         "\nScheduling job duartion times: 3 \n",
         "\nCreateProcess failed on error -2147483643: unknown error\n", 1},
    };
}

TEST(FailurePaths, ReportsSlotsHandlesAndStatus) {
    for (const FailureCase& c : failureCases()) {
        SCOPED_TRACE(c.name);
        // Has to come before each run: it clears the children, faults and call counts of the case
        // before, which would otherwise shift the call numbers.
        fakeReset(c.processMask, c.failures);
        std::vector<std::string> words = {"scheduler"};
        words.insert(words.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        // Points into `words`, which therefore must not grow or change until the run is over.
        for (std::string& word : words) argv.push_back(word.data());
        // Ends the array as main's argv ends, with a null that isn't counted: the argument count
        // passed below is words.size().
        argv.push_back(nullptr);

        OutputCapture outCapture = beginCapture(stdout);
        OutputCapture errCapture = beginCapture(stderr);
        int status = runScheduler(static_cast<int>(words.size()), argv.data());
        // Both captures end before the first check, in the reverse order of their start, so that
        // messages from failed checks go to the real streams and not into the captured text.
        std::string err = endCapture(&errCapture);
        std::string out = endCapture(&outCapture);

        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(status, c.status);
        const FakeState& world = fakeState();
        // Catches misuse that the output can't show, such as a wait on a child that was not
        // resumed or a pin after the resume.
        EXPECT_TRUE(world.faults.empty()) << ::testing::PrintToString(world.faults);
        for (const FakeChild& child : world.children) {
            // Exactly 1 rules out both a leak, which would leave 0, and a double close, which
            // would give 2. A failed create adds no child, so it has nothing to close here.
            EXPECT_EQ(child.processCloses, 1) << child.commandLine;
            EXPECT_EQ(child.threadCloses, 1) << child.commandLine;
            // An end time not later than the clock means that the child ran out its time or was
            // terminated. After a failed wait this holds only if the scheduler ended the children
            // still running.
            EXPECT_LE(child.endTime, world.now) << child.commandLine << " left running";
        }
    }
}

TEST(FailurePaths, EveryChildIsPinnedToItsSlotBeforeItRuns) {
    // Binary 1010, so the usable processors are 1 and 3. The gaps show that a slot number is not
    // simply used as a processor number.
    fakeReset(0xa, {});
    std::vector<std::string> words = {"scheduler", "0", "1", "2", "3"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    OutputCapture capture = beginCapture(stdout);
    EXPECT_EQ(runScheduler(static_cast<int>(words.size()), argv.data()), 0);
    endCapture(&capture);

    const FakeState& world = fakeState();
    ASSERT_EQ(world.children.size(), 3u);
    // Slot 0 is processor 1, slot 1 processor 3; the job of 1 second ends
    // first and hands its processor to the job of 3.
    EXPECT_EQ(world.children[0].commandLine, "busyWork_64.exe 1");
    EXPECT_EQ(world.children[0].pinnedMask, 0x2u);
    EXPECT_EQ(world.children[1].commandLine, "busyWork_64.exe 2");
    EXPECT_EQ(world.children[1].pinnedMask, 0x8u);
    EXPECT_EQ(world.children[2].commandLine, "busyWork_64.exe 3");
    EXPECT_EQ(world.children[2].pinnedMask, 0x2u);
    // Job 1 runs from 0 to 1 and job 2 from 0 to 2, so the first slot to fall free does so at time
    // 1.
    EXPECT_EQ(world.children[2].startTime, 1);
    // This is what proves the order in the test's name: the masks alone would look the same had a
    // pin come after the resume, but the fake notes that as a fault.
    EXPECT_TRUE(world.faults.empty()) << ::testing::PrintToString(world.faults);
}

}  // namespace
