/*
 * Checks the reading of a number from an argument and the text of the usage message. The first
 * runs a table of texts through readInt32; the second compares standard error, captured around the
 * call, as a whole.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/command_line.h"
#include "support/output_capture.h"

namespace {

struct NumberCase {
    std::string text;
    std::int32_t value;
};

TEST(ReadInt32, ReadsAsAtoiDoesAndSaturatesOutsideTheRange) {
    const std::string manyDigits(5000, '9');
    // The large values tell saturation from wrapping: 4294967297 is 2^32 + 1 and would wrap to 1,
    // while 5000 nines overflow every built-in integer type.
    const NumberCase cases[] = {
        {"0", 0},
        {"42", 42},
        {"-3", -3},
        {"+7", 7},
        {"  \t\n\v\f\r12", 12},
        {"12s", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-1", 0},
        {"- 1", 0},
        {"1 2", 1},
        {"0x10", 0},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"4294967297", INT32_MAX},
        {"-4294967297", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
        {manyDigits, INT32_MAX},
        {"-" + manyDigits, INT32_MIN},
        {"000000000000000000000000000005", 5},
    };
    for (const NumberCase& c : cases) {
        // Cut to 40 characters, so that a failure on the 5000 digits stays readable.
        EXPECT_EQ(readInt32(c.text.c_str()), c.value) << "text: \"" << c.text.substr(0, 40) << "\"";
    }
}

TEST(PrintUsage, NamesTheProgramAndTheThreeScheduleTypes) {
    OutputCapture capture = beginCapture(stderr);
    printUsage("prog");
    std::string text = endCapture(&capture);
    EXPECT_EQ(text,
              "usage: prog  SCHEDULE_TYPE  SECONDS...\n"
              "Where: SCHEDULE_TYPE = 0 means \"first come first serve\"\n"
              "       SCHEDULE_TYPE = 1 means \"shortest job first\"\n"
              "       SCHEDULE_TYPE = 2 means \"longest job first\"\n");
}

}  // namespace
