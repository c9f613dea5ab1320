// The lines a tool writes on standard error about its input: each one names
// the program first, "PROGRAM: FILE:LINE: what is wrong", so that a user of
// several tools in one script knows which of them refused what.
#ifndef TOOLS_TOOL_LINES_H
#define TOOLS_TOOL_LINES_H

#include <string>

namespace tools {

// `text` with "PROGRAM: " in front of each of its lines, but of a line that
// starts with it already; an empty `text` is one empty line after the name.
std::string namedLines(const char* program, const std::string& text);

// Writes namedLines(program, text) on standard error and one line end.
void printNamedLines(const char* program, const std::string& text);

}  // namespace tools

#endif
