/*
 * Runs tables of affinity masks through initProcessorSlots and printBanner. The first test checks
 * the returned count, then each slot's single-bit mask, free flag and null process handle. The
 * second captures stdout around each printBanner call and compares the whole line; its count and
 * process id come from the table, not from initProcessorSlots.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/processor_slots.h"
#include "support/output_capture.h"

namespace {

struct MaskCase {
    DWORD_PTR mask;
    std::vector<std::int32_t> slotMasks;
};

// Slots are packed in ascending bit order: 0xa has bits 1 and 3 set, so slot 0 holds 0x2 and slot
// 1 holds 0x8.
TEST(ProcessorSlots, OneFreeSlotPerUsableProcessorAmongTheLowestSixteen) {
    const MaskCase cases[] = {
        {0xf, {0x1, 0x2, 0x4, 0x8}},
        {0xa, {0x2, 0x8}},
        {0x8000, {0x8000}},
        {0xffff0000, {}},
        {DWORD_PTR{1} << 40, {}},
        {0, {}},
        {0x3ffff, {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000,
                   0x2000, 0x4000, 0x8000}},
    };
    for (const MaskCase& c : cases) {
        ProcessorSlot slots[kMaxProcessorSlots];
        int count = initProcessorSlots(c.mask, slots);
        // Fatal on a mismatch, since a larger count would index past the end of slotMasks below.
        ASSERT_EQ(count, static_cast<int>(c.slotMasks.size())) << std::hex << c.mask;
        for (int k = 0; k < count; ++k) {
            EXPECT_EQ(slots[k].affinityMask, c.slotMasks[static_cast<std::size_t>(k)]);
            EXPECT_EQ(slots[k].isFree, 1);
            EXPECT_EQ(slots[k].processInfo.hProcess, nullptr);
        }
    }
}

struct BannerCase {
    DWORD_PTR mask;
    int count;
    DWORD processId;
    std::string line;
};

// Four digits are a minimum, not a limit: with bit 40 and 0x30000 set, bit 40 is dropped and five
// digits are printed.
TEST(ProcessorSlots, BannerShowsTheMasksLowThirtyTwoBits) {
    const BannerCase cases[] = {
        {0xf, 4, 1234, "processAffinityMask=0x000f, processorCount=4, processId=1234\n"},
        {0x3, 2, 7, "processAffinityMask=0x0003, processorCount=2, processId=7\n"},
        {0x7fff, 15, 99, "processAffinityMask=0x7fff, processorCount=15, processId=99\n"},
        {0xffff0000, 0, 5, "processAffinityMask=0xffff0000, processorCount=0, processId=5\n"},
        {(DWORD_PTR{1} << 40) | 0x30000, 0, 5, "processAffinityMask=0x30000, processorCount=0, processId=5\n"},
        // The alternate form adds no "0x" to a zero: the four digits stand
        // right-aligned in six places.
        {0, 0, 5, "processAffinityMask=  0000, processorCount=0, processId=5\n"},
        {DWORD_PTR{1} << 40, 0, 5, "processAffinityMask=  0000, processorCount=0, processId=5\n"},
    };
    for (const BannerCase& c : cases) {
        OutputCapture capture = beginCapture(stdout);
        printBanner(c.mask, c.count, c.processId);
        EXPECT_EQ(endCapture(&capture), c.line);
    }
}

}  // namespace
