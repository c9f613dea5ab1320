// Jobs given on the command line instead of in a job file: a command, then
// groups of values, `::: VALUE...` or `:::: FILE` (one value a line), and
// one job for each combination of one value of every group, the first group
// varying slowest. In the command, replacement strings stand for the job's
// values; without any, the values are added as last words. Through the
// shell each value is quoted for it, so that it reaches the command as one
// word whatever it holds; without the shell the words are replaced in place.
#ifndef CORE_COMMAND_VALUES_H
#define CORE_COMMAND_VALUES_H

#include <cstdio>
#include <string>
#include <vector>

#include "core/job_file.h"

// The most jobs the combinations may come to: beyond it the command line is
// refused before anything is read or started.
constexpr long long kMostCombinations = 1000000;

struct ValueGroup {
    std::string file;  // `:::: FILE`: the file its values are read from ("-": standard input); empty for `:::`
    std::vector<std::string> values;
};

struct CommandForm {
    std::vector<std::string> command;  // the words before the first group; none: each value is a whole command
    std::vector<ValueGroup> groups;
};

// The shell the commands go through, for its quoting and its folder
// separators.
enum CommandShell {
    SHELL_POSIX,    // /bin/sh -c: values in single quotes; folders end at "/"
    SHELL_CMD_EXE,  // cmd.exe /d /s /c: values in double quotes, cmd.exe's signs escaped; "/" or "\" ends a folder
};

// Whether `argument` opens a group: ":::" or "::::".
bool isGroupMarker(const char* argument);

// Whether any of `count` arguments opens a group.
bool hasGroupMarker(int count, char* const* arguments);

// Splits `arguments` into the command and its groups; each FILE after
// `::::` is a group of its own, its values still to read. False with `error`
// set for a group marker with nothing after it (an unclosed group) or a
// `:::` with no value before the next marker (an empty group).
bool readCommandForm(const std::vector<std::string>& arguments, CommandForm* form, std::string* error);

// Reads the values of `input`, named `name` in messages: one a line, ended
// by LF or CR LF, the last line's end optional; empty lines are skipped.
// False with `error` set to "NAME:LINE: what is wrong" for a NUL byte or a
// line longer than a job line may be, to "NAME: more than N values" past
// kMostCombinations of them, or to "NAME: could not be read"; "NAME: no
// value" when there is none. Memory stays within those bounds whatever
// the input (yes(1), /dev/zero).
bool readValues(std::FILE* input, const char* name, std::vector<std::string>* values, std::string* error);

// `value` as one word of POSIX shell text: bare when it holds only letters,
// digits and signs the shell leaves alone, else in single quotes with each
// single quote as '\''.
std::string quotedForPosixShell(const std::string& value);

// `value` as one argument of a cmd.exe command line that the program's C
// runtime splits back into exactly `value`: bare when it holds only
// letters, digits and signs neither acts on, else in double quotes by the C
// runtime's rules, each % between a closing and an opening quote, and every
// sign cmd.exe acts on (" & | < > ( ) ^ % !) escaped with ^. False for a value holding a line end or a NUL, which
// cmd.exe cannot pass on.
bool quotedForCmdExe(const std::string& value, std::string* quoted);

// The jobs of `form`, numbered from 1 in combination order, each with an
// unknown estimate. Through the shell (`noShell` false) each job's command
// is shell text; with `noShell` its words are set as well, and its command
// is those words as POSIX shell text, for the joblog. False with `error`
// set for a replacement string that is not known or names no group, a
// value cmd.exe cannot pass on, a value without a command that is no
// command, or more than kMostCombinations jobs.
bool expandCommandForm(const CommandForm& form, bool noShell, CommandShell shell, std::vector<BatchJob>* jobs,
                       std::string* error);

// The number of jobs `form` comes to, capped at kMostCombinations + 1.
long long combinationCount(const CommandForm& form);

#endif
