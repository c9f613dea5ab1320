#include "tools/option_table.h"

#include <cstring>

namespace tools {

namespace {

// The help begins in this column; a title that leaves less than two spaces
// before it has its help on the lines below.
constexpr std::size_t kHelpColumn = 21;

void appendHelp(const char* help, std::string* text) {
    const char* line = help;
    while (true) {
        const char* end = std::strchr(line, '\n');
        std::size_t length = end == nullptr ? std::strlen(line) : static_cast<std::size_t>(end - line);
        text->append(line, length);
        *text += '\n';
        if (end == nullptr) return;
        text->append(kHelpColumn, ' ');
        line = end + 1;
    }
}

}  // namespace

std::string optionTitle(const OptionRow& row) {
    std::string title = row.shortName == nullptr ? "" : std::string(row.shortName) + ", ";
    title += row.name;
    if (row.kind == VALUE_CONTAIN) title += "[=required]";
    if (row.placeholder != nullptr) title += std::string(" ") + row.placeholder;
    return title;
}

std::string optionLines(const ToolTable& tool) {
    std::string text;
    for (int at = 0; at < tool.optionCount; ++at) {
        const OptionRow& row = optionRow(tool.options[at]);
        std::string title = "  " + optionTitle(row);
        // An option without help of its own shares the line of the one before
        // it in the table.
        while (at + 1 < tool.optionCount && *optionRow(tool.options[at + 1]).help == '\0') {
            title += ", " + optionTitle(optionRow(tool.options[++at]));
        }
        text += title;
        if (title.size() + 2 <= kHelpColumn) {
            text.append(kHelpColumn - title.size(), ' ');
        } else {
            text += '\n';
            text.append(kHelpColumn, ' ');
        }
        appendHelp(row.help, &text);
    }
    return text;
}

}  // namespace tools
