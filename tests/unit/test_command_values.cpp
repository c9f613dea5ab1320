// The jobs of a command line with groups of values: the forms, each
// replacement string, the quoting for each shell, and the bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/command_values.h"

namespace {

// One row of the expansion table. When the expansion fails, commands holds the error text as its
// single entry and words is empty. For rows that go through a shell words is empty too, because
// the loop gathers words only with noShell.
struct ExpandCase {
    const char* name;
    std::vector<std::string> arguments;  // after SCHEDULE_TYPE
    bool noShell;
    CommandShell shell;
    std::vector<std::string> commands;  // each job's command, or the one line of what is wrong
    std::vector<std::vector<std::string>> words;  // with noShell: each job's words
};

// Each row goes through both steps, readCommandForm and then expandCommandForm, and the outcome is
// compared as a list of strings, so that a list of jobs and an error message can share one column.
TEST(CommandValues, EachFormAndReplacementStringMakesItsJobs) {
    const CommandShell sh = SHELL_POSIX;
    const CommandShell cmd = SHELL_CMD_EXE;
    // For the value d/x.y/p.jpg, {.} takes off the last extension alone and gives d/x.y/p, {/}
    // gives p.jpg and {//} gives d/x.y; q has no folder, so its {//} is a dot. With the groups a b
    // and 1 2 the last group moves fastest: a 1, a 2, b 1, b 2.
    const ExpandCase cases[] = {
        {"a value is added as the last word", {"gzip", "-k", ":::", "a.txt", "b c.txt"}, false, sh,
         {"gzip -k a.txt", "gzip -k 'b c.txt'"}, {}},
        {"the tool's options end where the command begins", {"gzip", "-k", "--", ":::", "-x"}, false, sh,
         {"gzip -k -- -x"}, {}},
        {"several groups: every combination, the first slowest", {"echo", ":::", "a", "b", ":::", "1", "2"}, false,
         sh, {"echo a 1", "echo a 2", "echo b 1", "echo b 2"}, {}},
        {"no command: each value is a whole command", {":::", "echo a; echo b", "true"}, false, sh,
         {"echo a; echo b", "true"}, {}},
        {"{} {.} {/} {//} {#}", {"convert", "{}", "{.}.png", "{/}", "{//}", "{#}", ":::", "d/x.y/p.jpg", "q"},
         false, sh, {"convert d/x.y/p.jpg d/x.y/p.png p.jpg d/x.y 1", "convert q q.png q . 2"}, {}},
        {"{N} and its forms name a group", {"cp", "{2}", "{1}/{2/}", "{1//}", ":::", "/dst", ":::", "s/a.b"}, false, sh,
         {"cp s/a.b /dst/a.b /"}, {}},
        {"{N.} {N/} {N//}", {"e", "{1.}", "{1/}", "{1//}", ":::", "/r/f.c"}, false, sh, {"e /r/f f.c /r"}, {}},
        {"a dot file keeps its name, a root its slash", {"e", "{.}", "{//}", ":::", "a/.rc", "/f"}, false, sh,
         {"e a/.rc a", "e /f /"}, {}},
        {"a value through the shell is one word, whatever it holds",
         {"printf", "%s", ":::", "a b", "it's", "\"q\"", "$HOME", "a;b", "-n", "x\ny", "\xc3\xa9", ""}, false, sh,
         {"printf %s 'a b'", "printf %s 'it'\\''s'", "printf %s '\"q\"'", "printf %s '$HOME'", "printf %s 'a;b'",
          "printf %s -n", "printf %s 'x\ny'", "printf %s '\xc3\xa9'", "printf %s ''"},
         {}},
        {"braces that are no replacement string stay", {"awk", "{print $1}", "${HOME}/{}", "{a,b}", ":::", "v"},
         false, sh, {"awk {print $1} ${HOME}/v {a,b}"}, {}},
        {"without the shell the words are replaced in place",
         {"printf", "<{}>", ":::", "a b", "it's", "$HOME", "a;b", "x\ny"}, true, sh,
         {"printf '<a b>'", "printf '<it'\\''s>'", "printf '<$HOME>'", "printf '<a;b>'", "printf '<x\ny>'"},
         {{"printf", "<a b>"}, {"printf", "<it's>"}, {"printf", "<$HOME>"}, {"printf", "<a;b>"}, {"printf", "<x\ny>"}}},
        {"without the shell a value is a last word as it is", {"e", ":::", "a b", ":::", "-"}, true, sh,
         {"e 'a b' -"}, {{"e", "a b", "-"}}},
        {"without the shell and a command, a value is split as a job line is", {":::", "e 'a b' c"}, true, sh,
         {"e 'a b' c"}, {{"e", "a b", "c"}}},
        {"cmd.exe: each value quoted for it and its C runtime",
         {"type", ":::", "a b", "x\"y", "50%", "a&b|c", "d\\", "e\\\"f", "(^!)", "%PATH%", "\\%"}, false, cmd,
         {"type ^\"a b^\"", "type ^\"x\\^\"y^\"", "type ^\"50^\"^%^\"^\"", "type ^\"a^&b^|c^\"", "type d\\",
          "type ^\"e\\\\\\^\"f^\"", "type ^\"^(^^^!^)^\"",
          "type ^\"^\"^%^\"PATH^\"^%^\"^\"", "type ^\"\\\\^\"^%^\"^\""},
         {}},
        {"cmd.exe: a folder ends at a backslash too; plain values stay bare",
         {"e", "{/}", "{//}", ":::", "C:\\d\\f.txt"}, false, cmd, {"e f.txt C:\\d"}, {}},
        {"cmd.exe cannot pass a line end", {"e", ":::", "x\ny"}, false, cmd,
         {"the value \"x\\ny\" holds a line end, which cmd.exe cannot pass on"}, {}},
        {"an unknown replacement string", {"e", "{x}", ":::", "a"}, false, sh,
         {"the replacement string \"{x}\" is not one of {} {N} {.} {/} {//} {#}"}, {}},
        {"a group that is not there", {"e", "{3}", ":::", "a", ":::", "b"}, false, sh,
         {"the replacement string \"{3}\" names group 3, but there are 2 groups"}, {}},
        {"group 0 is none", {"e", "{0}", ":::", "a"}, false, sh,
         {"the replacement string \"{0}\" is not one of {} {N} {.} {/} {//} {#}"}, {}},
        {"a value that is no command", {":::", " "}, false, sh, {"the value \" \" is no command"}, {}},
        {"a value that does not split", {":::", "e 'a"}, true, sh,
         {"the value \"e 'a\" is not a command: a single quote is not closed"}, {}},
    };
    for (const ExpandCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandForm form;
        std::string error;
        // The bad input in this table has to pass the reading and fail in the expansion. A form
        // that cannot be read ends the whole test here, and the later rows do not run.
        ASSERT_TRUE(readCommandForm(c.arguments, &form, &error)) << error;
        std::vector<BatchJob> jobs;
        bool made = expandCommandForm(form, c.noShell, c.shell, &jobs, &error);
        std::vector<std::string> commands;
        std::vector<std::vector<std::string>> words;
        for (const BatchJob& job : jobs) {
            commands.push_back(job.command);
            if (c.noShell) words.push_back(job.words);
            EXPECT_EQ(job.estimate, kUnknownEstimate);
            // The command was added just above, so the size is this job's place counted from 1,
            // the same number that {#} puts into a command.
            EXPECT_EQ(job.number, static_cast<int>(commands.size()));
        }
        // Whatever commands were gathered are dropped for the error text, which is how a failing
        // row states its expectation.
        if (!made) commands.assign(1, error);
        EXPECT_EQ(commands, c.commands);
        if (made) {
            EXPECT_EQ(words, c.words);
        }
    }
}

TEST(CommandValues, GroupsThatAreUnclosedOrEmptyAreRefused) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    // A group is refused when another mark, or the end of the line, directly follows its own mark.
    // In "echo ::: ::: a" the message names the empty group and the mark it stands before; in
    // "echo ::: a :::" the first group is filled and the one at the end is at fault.
    const Case cases[] = {
        {{"echo", ":::"}, "the group \":::\" at the end has no value after it"},
        {{"echo", "::::"}, "the group \"::::\" at the end has no file after it"},
        {{"echo", ":::", "a", ":::"}, "the group \":::\" at the end has no value after it"},
        {{"echo", ":::", ":::", "a"}, "the group \":::\" before \":::\" is empty"},
        {{"echo", "::::", ":::", "a"}, "the group \"::::\" before \":::\" is empty"},
        {{"echo", "::::", ""}, "the group \"::::\" names a values file by an empty name"},
    };
    for (const Case& c : cases) {
        CommandForm form;
        std::string error;
        EXPECT_FALSE(readCommandForm(c.arguments, &form, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
    // Each name after :::: makes a group of its own, while the values after ::: share one: f, -
    // and v come to three groups, in the order of the line.
    CommandForm files;
    std::string error;
    ASSERT_TRUE(readCommandForm({"e", "::::", "f", "-", ":::", "v"}, &files, &error)) << error;
    // The size must hold before the groups are indexed, so a mismatch ends the test instead of
    // reading past the vector.
    ASSERT_EQ(files.groups.size(), 3u);
    EXPECT_EQ(files.groups[0].file, "f");
    EXPECT_EQ(files.groups[1].file, "-");
    EXPECT_EQ(files.groups[2].values, std::vector<std::string>{"v"});
}

TEST(CommandValues, AValuesFileIsOneValueALine) {
    // A row with no values expects a refusal. If its error is empty as well, the expected message
    // is the one about length, which is put together in the loop because it contains
    // kMaxJobLineBytes.
    struct Case {
        std::string text;
        std::vector<std::string> values;  // empty: refused with `error`
        const char* error;
    };
    const Case cases[] = {
        {"a b\nc\n", {"a b", "c"}, ""},
        {"crlf\r\nlast without an end", {"crlf", "last without an end"}, ""},
        {"\n\nskipped\n\n", {"skipped"}, ""},
        {" blank kept \n", {" blank kept "}, ""},
        {std::string("ok\nbad\0byte\n", 12), {}, "vals:2: a NUL byte in a value"},
        {"\n", {}, "vals: no value"},
        {"ok\n" + std::string(kMaxJobLineBytes + 1, 'v') + "\n", {}, ""},
        {"", {}, "vals: no value"},
    };
    for (const Case& c : cases) {
        // tmpfile opens a binary stream, so the CR LF and the NUL reach readValues exactly as the
        // row spells them.
        std::FILE* input = std::tmpfile();
        ASSERT_NE(input, nullptr);
        std::fwrite(c.text.data(), 1, c.text.size(), input);
        // Besides going back to the first byte, this is the repositioning that C requires between
        // writing to a stream and reading from it.
        std::rewind(input);
        std::vector<std::string> values;
        std::string error;
        bool read = readValues(input, "vals", &values, &error);
        std::fclose(input);
        EXPECT_EQ(read, !c.values.empty()) << c.text;
        if (read) {
            EXPECT_EQ(values, c.values);
        } else if (c.error[0] != '\0') {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_EQ(error, "vals:2: a value longer than " + std::to_string(kMaxJobLineBytes) + " bytes");
        }
    }
}

// The form is built by hand, without readCommandForm, as only the size of its groups matters.
TEST(CommandValues, TooManyCombinationsAreRefusedBeforeAnyIsMade) {
    CommandForm form;
    form.command = {"e"};
    // Three groups of 101 values would make 101 * 101 * 101 = 1030301 jobs. With 100 values each
    // they would make exactly 1000000, which is not more than the limit in the message.
    for (int g = 0; g < 3; ++g) form.groups.push_back(ValueGroup{"", std::vector<std::string>(101, "v")});
    // The count stops at one past the limit and does not give the full product, so a caller can
    // tell only that there are too many.
    EXPECT_EQ(combinationCount(form), kMostCombinations + 1);
    std::vector<BatchJob> jobs;
    std::string error;
    EXPECT_FALSE(expandCommandForm(form, false, SHELL_POSIX, &jobs, &error));
    EXPECT_EQ(error, "the groups come to more than 1000000 jobs");
    EXPECT_TRUE(jobs.empty());
}

}  // namespace
