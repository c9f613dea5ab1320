// What the child wrapper does not offer on Windows (the cluster's options,
// which run on Linux alone) is refused as not supported, and starts nothing.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "tools/child.h"

namespace {

TEST(ToolChildWindows, WhatWindowsDoesNotOfferIsRefused) {
    std::vector<const char*> arguments = {ARGUMENT_ECHO_PATH, nullptr};
    struct Case {
        const char* name;
        tools::ChildInput input;
        bool errorPiped;
        tools::ChildBinding binding;
    };
    const Case cases[] = {
        {"standard input from the null device", tools::CHILD_INPUT_NULL, false, tools::CHILD_RELAYED},
        {"standard input given", tools::CHILD_INPUT_GIVEN, false, tools::CHILD_RELAYED},
        {"standard error on a pipe", tools::CHILD_INPUT_OWN, true, tools::CHILD_RELAYED},
        {"a process group of its own", tools::CHILD_INPUT_OWN, false, tools::CHILD_OWN_GROUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tools::ChildStart start;
        start.arguments = arguments.data();
        start.input = c.input;
        start.errorPiped = c.errorPiped;
        start.binding = c.binding;
        tools::Child child;
        report::Failure failure = tools::startChild(start, &child);
        EXPECT_EQ(failure.code, static_cast<int>(ERROR_NOT_SUPPORTED));
        EXPECT_EQ(child.process, 0);
    }
}

}  // namespace
