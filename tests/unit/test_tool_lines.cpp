#include <gtest/gtest.h>

#include <string>

#include "tools/tool_lines.h"

namespace {

// Every line of a message gets the program's name once: a line that has it
// already keeps it as it is, so a message built from several never names
// the program twice, and a line naming another program is still named.
TEST(ToolLines, EachLineStartsWithTheProgramsNameOnce) {
    struct Case {
        const char* name;
        std::string text;
        std::string named;
    };
    const Case cases[] = {
        {"a file's line", "bad:3: no command after the estimate",
         "scheduler-batch: bad:3: no command after the estimate"},
        {"standard input", "-:1: a NUL byte", "scheduler-batch: -:1: a NUL byte"},
        {"named already", "scheduler-batch: log:2: 3 fields, not 9", "scheduler-batch: log:2: 3 fields, not 9"},
        {"two lines, the second named already", "jobs:1: a NUL byte\nscheduler-batch: run it as values",
         "scheduler-batch: jobs:1: a NUL byte\nscheduler-batch: run it as values"},
        {"two lines, neither named", "a:1: x\nb:2: y", "scheduler-batch: a:1: x\nscheduler-batch: b:2: y"},
        {"the name without its space", "scheduler-batch:1: x", "scheduler-batch: scheduler-batch:1: x"},
        {"another program's name", "scheduler-plan: x", "scheduler-batch: scheduler-plan: x"},
        {"empty", "", "scheduler-batch: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tools::namedLines("scheduler-batch", c.text), c.named);
    }
}

}  // namespace
