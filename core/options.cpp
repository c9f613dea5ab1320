/*
 * Walks a command line through one cursor, `at`, which nextArgument and optionValue both move. A
 * caller takes an argument from nextArgument and, for an option that needs a value, calls
 * optionValue before asking for another, or the value would come back as an argument of its own.
 * Failures come back as false or null with one line in *error, and nothing is printed here.
 */
#include "core/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>


OptionReader optionReader(int argc, char** argv) {
    OptionReader reader;
    reader.argc = argc;
    reader.argv = argv;
    return reader;
}

namespace {

bool isOption(const char* text) {
    return text[0] == '-' && text[1] != '\0' && !(text[1] >= '0' && text[1] <= '9');
}

}  // namespace

Argument nextArgument(OptionReader* reader) {
    Argument argument;
    while (reader->at < reader->argc) {
        const char* text = reader->argv[reader->at++];
        if (!reader->optionsEnded && std::strcmp(text, "--") == 0) {
            reader->optionsEnded = true;
            continue;
        }
        if (reader->optionsEnded || !isOption(text)) {
            argument.kind = ARGUMENT_OPERAND;
            argument.value = text;
            return argument;
        }
        argument.kind = ARGUMENT_OPTION;
        // Only a double-dash option is split, at its first "=": "--svg=a=b" gives the name "--svg"
        // and the value "a=b", while "-h=1" stays whole as a name.
        const char* equals = text[1] == '-' ? std::strchr(text, '=') : nullptr;
        if (equals == nullptr) {
            argument.name = text;
        } else {
            argument.name.assign(text, static_cast<std::size_t>(equals - text));
            argument.value = equals + 1;
        }
        return argument;
    }
    return argument;
}

const char* optionValue(OptionReader* reader, const Argument& option, std::string* error) {
    if (option.value != nullptr) return option.value;
    // The next argument is taken whatever it looks like, even "--" or another option.
    if (reader->at < reader->argc) return reader->argv[reader->at++];
    *error = option.name + " needs a value";
    return nullptr;
}

bool hasUnwantedValue(const Argument& option, std::string* error) {
    if (option.value == nullptr) return false;
    *error = option.name + " takes no value, not \"" + option.value + "\"";
    return true;
}

bool readNumberIn(const char* text, long long low, long long high, const char* what, long long* number,
                  std::string* error) {
    const char* digits = text[0] == '-' ? text + 1 : text;
    bool wellFormed = digits[0] != '\0' && std::strspn(digits, "0123456789") == std::strlen(digits);
    // strtoll sets errno on overflow but never clears it, so a stale ERANGE would refuse a good
    // number.
    errno = 0;
    long long value = wellFormed ? std::strtoll(text, nullptr, 10) : 0;
    if (!wellFormed || errno == ERANGE || value < low || value > high) {
        *error = std::string(what) + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) +
                 ", not \"" + text + "\"";
        return false;
    }
    *number = value;
    return true;
}

const char* packageVersion() { return SCHEDULER_VERSION; }
