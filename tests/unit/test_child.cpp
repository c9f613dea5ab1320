// The tools' one child wrapper on both systems: the words of a command
// reach the child as they were given (on Windows through the one command
// line that CreateProcess takes), its output comes whole to the end of the
// pipe, and a program that cannot be started leaves no child behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/child.h"

namespace {

const char* const kEcho = ARGUMENT_ECHO_PATH;

// Runs the echo with `words` after its path; its whole output, or the
// failure's name.
std::string echoed(const std::vector<std::string>& words, int* status) {
    std::vector<std::string> command = {kEcho};
    command.insert(command.end(), words.begin(), words.end());
    std::vector<const char*> arguments = tools::argumentsOf(command);
    tools::ChildStart start;
    start.arguments = arguments.data();
    tools::Child child;
    report::Failure failure = tools::startChild(start, &child);
    if (report::failed(failure)) return "start: " + failure.what;
    std::string out;
    char buffer[64];
    std::size_t got = 0;
    while (!report::failed(failure = tools::readChild(&child, tools::CHILD_OUTPUT, buffer, sizeof buffer, &got)) &&
           got > 0) {
        out.append(buffer, got);
    }
    report::Failure finished = tools::finishChild(&child, status, nullptr);
    if (report::failed(failure)) return "read: " + failure.what;
    if (report::failed(finished)) return "finish: " + finished.what;
    return out;
}

TEST(ToolChildBoth, TheWordsReachTheChildAsGiven) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* out;
    };
    const Case cases[] = {
        {"plain words", {"1", "two"}, "[1][two]"},
        {"blanks and an empty word", {"a b", "", "\tc"}, "[a b][][\tc]"},
        {"quotes", {"say \"hi\"", "\""}, "[say \"hi\"][\"]"},
        {"backslashes before a quote and at the end", {"a\\\"b", "c\\", "d e\\\\"}, "[a\\\"b][c\\][d e\\\\]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = -1;
        EXPECT_EQ(echoed(c.words, &status), c.out);
        EXPECT_EQ(status, 0);
    }
}

TEST(ToolChildBoth, AProgramThatCannotStartLeavesNoChild) {
    std::string missing = std::string(kEcho) + "-missing";
    std::vector<const char*> arguments = {missing.c_str(), nullptr};
    tools::ChildStart start;
    start.arguments = arguments.data();
    tools::Child child;
    report::Failure failure = tools::startChild(start, &child);
    EXPECT_TRUE(report::failed(failure));
    EXPECT_EQ(failure.what, "CreateProcess");
    EXPECT_EQ(child.process, 0);
    EXPECT_EQ(child.output, tools::kNoEnd);
    // The relay is free again: the next start goes ahead.
    int status = -1;
    EXPECT_EQ(echoed({"after"}, &status), "[after]");
}

}  // namespace
