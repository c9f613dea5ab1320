#include "core/command_quoting.h"

void appendQuotedWord(std::string* line, const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) {
        line->append(word);
        return;
    }
    line->push_back('"');
    std::size_t slashes = 0;
    for (char c : word) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped;
        // before anything else they stand as they are.
        line->append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        line->push_back(c);
    }
    line->append(2 * slashes, '\\');
    line->push_back('"');
}
