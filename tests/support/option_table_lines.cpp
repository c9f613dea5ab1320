// Writes the tools' option tables, one option a line: the program, the
// option's name, the kind of its value and its placeholder ("-" for none),
// so that the checks of the bash completion and of the manual pages read
// the table the programs read. A short name has a line of its own.
#include <cstdio>

#include "tools/option_table.h"

namespace {

const char* kindWord(tools::OptionValueKind kind) {
    switch (kind) {
    case tools::VALUE_NONE: return "none";
    case tools::VALUE_FILE: return "file";
    case tools::VALUE_FOLDER: return "folder";
    case tools::VALUE_NUMBER:
    case tools::VALUE_PROCESSORS: return "number";
    case tools::VALUE_TIMEOUT: return "timeout";
    case tools::VALUE_HALT: return "halt";
    default: return "contain";
    }
}

void writeTable(const tools::ToolTable& tool) {
    for (int at = 0; at < tool.optionCount; ++at) {
        const tools::OptionRow& row = tools::optionRow(tool.options[at]);
        const char* placeholder = row.placeholder == nullptr ? "-" : row.placeholder;
        std::printf("%s %s %s %s\n", tool.program, row.name, kindWord(row.kind), placeholder);
        if (row.shortName != nullptr) {
            std::printf("%s %s %s %s\n", tool.program, row.shortName, kindWord(row.kind), placeholder);
        }
    }
}

}  // namespace

int main() {
    writeTable(tools::batchTable());
    writeTable(tools::planTable());
    writeTable(tools::clusterTable());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
