// Reading a tool's command line strictly, as Linux tools read theirs: long
// options with their value as the next argument or after "=", "--" to end
// the options, and one line naming what was wrong when an argument does not
// fit. The tools' options and the reader that knows them are in
// tools/option_table.h; these are its steps.
#ifndef CORE_OPTIONS_H
#define CORE_OPTIONS_H

#include <cstdint>
#include <string>

struct OptionReader {
    int argc = 0;
    char** argv = nullptr;
    int at = 1;                 // the next argument to read
    bool optionsEnded = false;  // "--" was read: every argument after it is an operand
};

enum ArgumentKind {
    ARGUMENT_END,      // every argument was read
    ARGUMENT_OPTION,   // an option: its name, and its value where "=" gave one
    ARGUMENT_OPERAND,  // anything else, "-" and numbers such as "-3" included
};

struct Argument {
    ArgumentKind kind = ARGUMENT_END;
    std::string name;              // an option's name with its dashes ("--svg", "-h")
    const char* value = nullptr;   // an option's value after "="; an operand's text
};

OptionReader optionReader(int argc, char** argv);

// Reads the next argument. An argument that begins with a dash is an option
// unless it is "-" alone or a dash and a digit.
Argument nextArgument(OptionReader* reader);

// The value of `option`: the text after its "=", or else the next argument.
// Null when there is none, after writing the reason into *error.
const char* optionValue(OptionReader* reader, const Argument& option, std::string* error);

// Whether `option`, which takes no value, was given one with "=".
bool hasUnwantedValue(const Argument& option, std::string* error);

// Reads `text` as a whole decimal number from `low` to `high`: an optional
// minus sign and digits, nothing else. On failure *error names `what`, the
// range and the text ("--processors needs a number from 1 to 16, not 17").
bool readNumberIn(const char* text, long long low, long long high, const char* what, long long* number,
                  std::string* error);

// The package's version, as the build sets it in one place.
const char* packageVersion();

#endif
