/*
 * Splits a message at its line ends, names each piece and sends the result to standard error.
 */
#include "tools/tool_lines.h"

#include <cstdio>

namespace tools {

std::string namedLines(const char* program, const std::string& text) {
    const std::string name = std::string(program) + ": ";
    std::string named;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.compare(0, name.size(), name) != 0) named += name;
        named += line;
        // Text ending in '\n' leaves an empty last piece, named too: "a\n" for "p" gives "p: a\np:
        // ".
        if (end == std::string::npos) return named;
        named += '\n';
        start = end + 1;
    }
}

void printNamedLines(const char* program, const std::string& text) {
    // Passed as an argument, not the format, so a '%' in the text prints as it is.
    std::fprintf(stderr, "%s\n", namedLines(program, text).c_str());
}

}  // namespace tools
