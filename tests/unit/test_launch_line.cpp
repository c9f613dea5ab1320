/*
 * Checks that the launch line is written exactly as expected and that its reader takes back the
 * same numbers, refusing lines that are not whole launch lines. Writer and reader differ on the
 * line feed: the one ends its line with it, the other refuses it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/launch_line.h"

namespace {

TEST(LaunchLine, FormatsWhatTheRunShows) {
    struct Case {
        std::int32_t seconds;
        std::int32_t mask;
        const char* line;
    };
    // The mask is padded to four hexadecimal digits, so 0x10 becomes 0x0010; the reader refuses
    // the short form 0x1.
    const Case cases[] = {
        {3, 0x1, "launched 3 second job on processor with mask 0x0001\n"},
        {0, 0x8000, "launched 0 second job on processor with mask 0x8000\n"},
        {-2, 0x10, "launched -2 second job on processor with mask 0x0010\n"},
        {INT32_MAX, 0x4, "launched 2147483647 second job on processor with mask 0x0004\n"},
    };
    for (const Case& c : cases) {
        char line[kLaunchLineSize];
        // The length returned counts the line feed but not the closing null.
        EXPECT_EQ(formatLaunchLine(line, c.seconds, c.mask), static_cast<int>(std::string(c.line).size()));
        EXPECT_STREQ(line, c.line);
        std::string bare(c.line, std::string(c.line).size() - 1);
        std::int32_t seconds = 0;
        std::int32_t mask = 0;
        ASSERT_TRUE(readLaunchLine(bare.c_str(), &seconds, &mask)) << bare;
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(mask, c.mask);
    }
}

TEST(LaunchLine, ReadsNothingButAWholeLaunchLine) {
    const char* others[] = {
        "",
        "processAffinityMask=0x0003, processorCount=2, processId=11430",
        "Scheduling job duartion times: 3 5 8 ",
        "launched 3 second job on processor with mask 0x0001 and more",
        "launched 3 second job on processor with mask 0x1",
        "launched 3 second job on processor with mask 0x0001\n",
        "launched 3 second job on processor with mask",
        " launched 3 second job on processor with mask 0x0001",
    };
    for (const char* line : others) {
        // Neither output may be touched on a refusal; 7 is in none of the lines' numbers for these
        // fields.
        std::int32_t seconds = 7;
        std::int32_t mask = 7;
        EXPECT_FALSE(readLaunchLine(line, &seconds, &mask)) << line;
        EXPECT_EQ(seconds, 7);
        EXPECT_EQ(mask, 7);
    }
}

}  // namespace
