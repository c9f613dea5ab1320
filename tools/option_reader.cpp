/*
 * Turns a command line into a filled ToolOptions, checking each option against the table of the
 * tool that runs. readOptions takes one argument at a time and gives each option to readOption,
 * which finds its row, refuses a repeat, fetches the value, looks for conflicts and then parses by
 * kind. The reader's position is shared by these steps, since fetching a value or taking a whole
 * command moves it on. The first mistake ends the reading with a message in `error`, and `options`
 * may then be half filled.
 */
#include "tools/option_table.h"

#include <cstring>

#include "core/command_values.h"

namespace tools {

namespace {

// The place of `name` in the tool's table; OPTION_COUNT when it has none.
OptionId findInTable(const ToolTable& tool, const std::string& name) {
    // Only the tool's own ids are searched, not all rows, because two rows are spelled "--joblog":
    // the one in the tool's list is the one found.
    for (int at = 0; at < tool.optionCount; ++at) {
        const OptionRow& row = optionRow(tool.options[at]);
        if (name == row.name || (row.shortName != nullptr && name == row.shortName)) return tool.options[at];
    }
    return OPTION_COUNT;
}

// The message of a conflict that `id` makes with an option given before it;
// null when it makes none.
const char* conflictOf(const ToolTable& tool, const ToolOptions& options, OptionId id) {
    for (int at = 0; at < tool.conflictCount; ++at) {
        const OptionConflict& conflict = tool.conflicts[at];
        OptionId members[3] = {conflict.first, conflict.second, conflict.third};
        bool named = false;
        bool other = false;
        for (OptionId member : members) {
            // OPTION_COUNT fills an unused place of a conflict between two options and must not be
            // used as an index into `given`.
            if (member == OPTION_COUNT) continue;
            if (member == id) named = true;
            else if (options.given[member]) other = true;
        }
        // Both are needed: the option being read belongs to the conflict, and another member came
        // earlier. With --group given, --ungroup sets `named` by itself and `other` through
        // --group.
        if (named && other) return conflict.message;
    }
    return nullptr;
}

// --contain takes its value only after "=": alone it asks for containment
// where the system allows it, so the next argument is never its value.
bool readContain(const Argument& argument, ToolOptions* options, std::string* error) {
    if (argument.value == nullptr || std::strcmp(argument.value, "preferred") == 0) {
        options->contain = CONTAIN_PREFERRED;
        return true;
    }
    if (std::strcmp(argument.value, "required") == 0) {
        options->contain = CONTAIN_REQUIRED;
        return true;
    }
    *error = std::string("--contain takes required or preferred, not \"") + argument.value + "\"";
    return false;
}

// Checks and keeps the value of an option that takes one.
bool readValue(const OptionRow& row, OptionId id, const char* value, ToolOptions* options, std::string* error) {
    switch (row.kind) {
    case VALUE_NUMBER:
        // The bounds come from the row: --retries takes 0 to 1000, both included.
        return readNumberIn(value, row.low, optionHigh(row), row.name, &options->number[id], error);
    case VALUE_TIMEOUT:
        return readTimeoutValue(value, &options->timeout, error);
    case VALUE_HALT:
        return readHaltRule(value, &options->halt, error);
    case VALUE_PROCESSORS:
        // Not checked here, only kept as text by readOption: by its help text the limit depends on
        // --jobs, which may still follow on the command line.
        return true;
    default:
        if (*value != '\0') return true;
        *error = std::string(row.name) + " needs a value, not an empty one";
        return false;
    }
}

// Reads one option, whose name is the argument's.
bool readOption(OptionReader* reader, const ToolTable& tool, const Argument& argument, ToolOptions* options,
                std::string* error) {
    OptionId id = findInTable(tool, argument.name);
    if (id == OPTION_COUNT) {
        *error = "unknown option " + argument.name;
        return false;
    }
    const OptionRow& row = optionRow(id);
    // Seconds once and a percentage once: readTimeoutValue refuses a second
    // of one kind.
    if (options->given[id] && row.kind != VALUE_TIMEOUT) {
        *error = argument.name + " is given twice";
        return false;
    }
    // Set before the conflict check, which does no harm, as conflictOf does not count the option
    // itself as the other one.
    options->given[id] = true;
    const char* value = argument.value;
    if (row.kind == VALUE_CONTAIN) {
        if (!readContain(argument, options, error)) return false;
    } else if (row.kind == VALUE_NONE) {
        if (hasUnwantedValue(argument, error)) return false;
    } else {
        // The value may be the next argument, in which case the reader has moved past it; the test
        // for a group marker below relies on that.
        value = optionValue(reader, argument, error);
        if (value == nullptr) return false;
    }
    if (const char* conflict = conflictOf(tool, *options, id)) {
        *error = conflict;
        return false;
    }
    // In the command form everything left belongs to the command: --jobs echo ::: a b gives echo,
    // :::, a and b. Moving the reader to the end keeps words after the marker from being read as
    // options, and the value is not checked as a file name. A tool whose commandOption is
    // OPTION_COUNT never gets here.
    if (id == tool.commandOption && hasGroupMarker(reader->argc - reader->at, reader->argv + reader->at)) {
        options->commandArguments.assign(1, value);
        options->commandArguments.insert(options->commandArguments.end(), reader->argv + reader->at,
                                         reader->argv + reader->argc);
        reader->at = reader->argc;
    } else if (row.kind != VALUE_NONE && row.kind != VALUE_CONTAIN &&
               !readValue(row, id, value, options, error)) {
        return false;
    }
    // The pointer is kept, not a copy, so the text must outlive `options`. For a timeout given in
    // both forms this holds the last one, while `order` keeps both in the order given.
    options->text[id] = value;
    options->order.push_back(GivenOption{id, value});
    return true;
}

}  // namespace

OptionStep readOptions(OptionReader* reader, const ToolTable& tool, ToolOptions* options, const char** operand,
                       std::string* error) {
    for (Argument argument = nextArgument(reader); argument.kind != ARGUMENT_END; argument = nextArgument(reader)) {
        if (argument.kind == ARGUMENT_OPERAND) {
            *operand = argument.value;
            return STEP_OPERAND;
        }
        const OptionRow& help = optionRow(OPTION_HELP);
        // Help and version are answered before the tool's table is consulted, and at once: "--help
        // --bogus" shows the help, while "--bogus --help" is wrong.
        if (argument.name == help.name || argument.name == help.shortName) return STEP_HELP;
        if (argument.name == optionRow(OPTION_VERSION).name) return STEP_VERSION;
        if (!readOption(reader, tool, argument, options, error)) return STEP_WRONG;
    }
    return STEP_END;
}

std::string containArgument(const ToolOptions& options) {
    // Builds the option again as one word. The value has to stay joined by "=", since readContain
    // never takes the next argument for it.
    if (!options.given[OPTION_CONTAIN]) return "";
    const char* value = options.text[OPTION_CONTAIN];
    return value == nullptr ? "--contain" : std::string("--contain=") + value;
}

}  // namespace tools
