// Writing an argument vector as one command line, the way Windows' C runtime
// splits a command line back into its words (the POSIX platform's stand-in
// for CreateProcess splits by the same rules).
#ifndef CORE_COMMAND_QUOTING_H
#define CORE_COMMAND_QUOTING_H

#include <string>

// Appends `word` to `line`, quoted where it must be: inside double quotes
// when it is empty or holds a blank, a tab or a quote, each quote escaped
// with a backslash, and each run of backslashes before a quote or the
// closing quote doubled.
void appendQuotedWord(std::string* line, const std::string& word);

#endif
