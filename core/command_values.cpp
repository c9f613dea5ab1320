#include "core/command_values.h"

#include <cstring>

namespace {

// What a replacement string stands for.
enum ReplacementKind {
    VALUE,         // {} {N}
    NO_EXTENSION,  // {.} {N.}
    BASE_NAME,     // {/} {N/}
    FOLDER,        // {//} {N//}
    JOB_NUMBER,    // {#}
};

// A piece of a command word: text as written, or a replacement string.
struct WordPiece {
    bool replaced = false;
    std::string text;  // the text as written
    ReplacementKind kind = VALUE;
    int group = 0;  // from 1; 0 for every group's value in turn
};

bool isNameSign(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/' ||
           c == '#' || c == '_';
}

// Reads the inside of a brace pair as a replacement string; false when it
// is not one this program knows.
bool readReplacement(const std::string& inside, WordPiece* piece) {
    std::size_t digits = 0;
    while (digits < inside.size() && inside[digits] >= '0' && inside[digits] <= '9') ++digits;
    std::string rest = inside.substr(digits);
    if (digits > 0) {
        if (digits > 6 || inside[0] == '0') return false;
        piece->group = std::stoi(inside.substr(0, digits));
    }
    if (rest == "#" && digits == 0) piece->kind = JOB_NUMBER;
    else if (rest.empty()) piece->kind = VALUE;
    else if (rest == ".") piece->kind = NO_EXTENSION;
    else if (rest == "/") piece->kind = BASE_NAME;
    else if (rest == "//") piece->kind = FOLDER;
    else return false;
    piece->replaced = true;
    return true;
}

// Splits a command word into text and replacement strings. A brace pair
// holding only letters, digits and the signs . / # _, and not after a $, is
// a replacement string, and one it does not know is an error; any other
// brace is text.
bool splitWord(const std::string& word, int groupCount, std::vector<WordPiece>* pieces, std::string* error) {
    pieces->clear();
    std::string text;
    std::size_t i = 0;
    while (i < word.size()) {
        // ${NAME} is the shell's.
        bool opens = word[i] == '{' && (i == 0 || word[i - 1] != '$');
        std::size_t close = opens ? word.find('}', i + 1) : std::string::npos;
        bool candidate = close != std::string::npos;
        for (std::size_t k = i + 1; candidate && k < close; ++k) candidate = isNameSign(word[k]);
        if (!candidate) {
            text.push_back(word[i++]);
            continue;
        }
        WordPiece piece;
        std::string whole = word.substr(i, close - i + 1);
        if (!readReplacement(word.substr(i + 1, close - i - 1), &piece)) {
            *error = "the replacement string \"" + whole + "\" is not one of {} {N} {.} {/} {//} {#}";
            return false;
        }
        if (piece.group > groupCount) {
            *error = "the replacement string \"" + whole + "\" names group " + std::to_string(piece.group) +
                     ", but there " + (groupCount == 1 ? "is 1 group" : "are " + std::to_string(groupCount) + " groups");
            return false;
        }
        if (!text.empty()) pieces->push_back(WordPiece{false, text, VALUE, 0});
        text.clear();
        piece.text = whole;
        pieces->push_back(piece);
        i = close + 1;
    }
    if (!text.empty() || pieces->empty()) pieces->push_back(WordPiece{false, text, VALUE, 0});
    return true;
}

bool endsFolder(char c, CommandShell shell) { return c == '/' || (shell == SHELL_CMD_EXE && c == '\\'); }

std::size_t lastSeparator(const std::string& value, CommandShell shell) {
    for (std::size_t i = value.size(); i > 0; --i) {
        if (endsFolder(value[i - 1], shell)) return i - 1;
    }
    return std::string::npos;
}

// The value as a replacement string of `kind` makes it.
std::string transformed(const std::string& value, ReplacementKind kind, CommandShell shell) {
    std::size_t separator = lastSeparator(value, shell);
    std::size_t base = separator == std::string::npos ? 0 : separator + 1;
    switch (kind) {
    case BASE_NAME: return value.substr(base);
    case FOLDER:
        if (separator == std::string::npos) return ".";
        return separator == 0 ? value.substr(0, 1) : value.substr(0, separator);
    case NO_EXTENSION: {
        std::size_t dot = value.rfind('.');
        return dot == std::string::npos || dot <= base ? value : value.substr(0, dot);
    }
    default: return value;
    }
}

// A value as a message shows it: control characters escaped, so that it
// stays on one line.
std::string shown(const std::string& value) {
    std::string text = "\"";
    for (char c : value) {
        if (c == '\n') text += "\\n";
        else if (c == '\r') text += "\\r";
        else if (c == '\t') text += "\\t";
        else if (c == '"' || c == '\\') text += std::string("\\") + c;
        else text.push_back(c);
    }
    return text + "\"";
}

// One job's values, one of each group.
struct Combination {
    const CommandForm* form = nullptr;
    std::vector<std::size_t> at;  // the index of each group's value
    int number = 0;
    const std::string& value(std::size_t group) const { return form->groups[group].values[at[group]]; }
};

bool quoted(const std::string& value, CommandShell shell, std::string* word, std::string* error) {
    if (shell == SHELL_POSIX) {
        *word = quotedForPosixShell(value);
        return true;
    }
    if (quotedForCmdExe(value, word)) return true;
    *error = "the value " + shown(value) + " holds a line end, which cmd.exe cannot pass on";
    return false;
}

// What one piece becomes in one job: through the shell each value quoted
// for it, without the shell as it is.
bool pieceText(const WordPiece& piece, const Combination& job, bool noShell, CommandShell shell, std::string* text,
               std::string* error) {
    text->clear();
    if (!piece.replaced) {
        *text = piece.text;
        return true;
    }
    if (piece.kind == JOB_NUMBER) {
        *text = std::to_string(job.number);
        return true;
    }
    std::size_t first = piece.group == 0 ? 0 : static_cast<std::size_t>(piece.group - 1);
    std::size_t last = piece.group == 0 ? job.form->groups.size() : first + 1;
    for (std::size_t g = first; g < last; ++g) {
        std::string value = transformed(job.value(g), piece.kind, shell);
        std::string word = value;
        if (!noShell && !quoted(value, shell, &word, error)) return false;
        if (g > first) text->push_back(' ');
        *text += word;
    }
    return true;
}

bool buildJob(const std::vector<std::vector<WordPiece>>& words, bool anyReplaced, const Combination& combination,
              bool noShell, CommandShell shell, BatchJob* job, std::string* error) {
    job->number = combination.number;
    job->line = combination.number;
    job->estimate = kUnknownEstimate;
    job->words.clear();
    const std::vector<ValueGroup>& groups = combination.form->groups;
    if (words.empty()) {
        // Each value is a whole command, or a part of one: shell text.
        std::string command;
        for (std::size_t g = 0; g < groups.size(); ++g) command += (g == 0 ? "" : " ") + combination.value(g);
        if (command.find_first_not_of(" \t") == std::string::npos) {
            *error = "the value " + shown(command) + " is no command";
            return false;
        }
        std::string what;
        if (noShell && !splitShellWords(command, &job->words, &what)) {
            *error = "the value " + shown(command) + " is not a command: " + what;
            return false;
        }
        if (!noShell && shell == SHELL_CMD_EXE && command.find_first_of("\r\n") != std::string::npos) {
            *error = "the value " + shown(command) + " holds a line end, which cmd.exe cannot pass on";
            return false;
        }
        job->command = command;
        return true;
    }
    std::string command;
    for (const std::vector<WordPiece>& pieces : words) {
        std::string word;
        for (const WordPiece& piece : pieces) {
            std::string text;
            if (!pieceText(piece, combination, noShell, shell, &text, error)) return false;
            word += text;
        }
        if (noShell) job->words.push_back(word);
        else command += (command.empty() ? "" : " ") + word;
    }
    if (!anyReplaced) {
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const std::string& value = combination.value(g);
            std::string word;
            if (noShell) {
                job->words.push_back(value);
            } else {
                if (!quoted(value, shell, &word, error)) return false;
                command += " " + word;
            }
        }
    }
    if (noShell) {
        // The words as shell text, which splitShellWords reads back into them.
        for (const std::string& word : job->words) command += (command.empty() ? "" : " ") + quotedForPosixShell(word);
    }
    job->command = command;
    return true;
}

}  // namespace

bool isGroupMarker(const char* argument) {
    return std::strcmp(argument, ":::") == 0 || std::strcmp(argument, "::::") == 0;
}

bool hasGroupMarker(int count, char* const* arguments) {
    for (int i = 0; i < count; ++i) {
        if (isGroupMarker(arguments[i])) return true;
    }
    return false;
}

bool readCommandForm(const std::vector<std::string>& arguments, CommandForm* form, std::string* error) {
    form->command.clear();
    form->groups.clear();
    std::size_t count = arguments.size();
    std::size_t i = 0;
    while (i < count && !isGroupMarker(arguments[i].c_str())) form->command.push_back(arguments[i++]);
    while (i < count) {
        std::string marker = arguments[i++];
        std::size_t first = i;
        while (i < count && !isGroupMarker(arguments[i].c_str())) ++i;
        if (first == i) {
            *error = i == count ? "the group \"" + marker + "\" at the end has no " +
                                      (marker == ":::" ? "value" : "file") + " after it"
                                : "the group \"" + marker + "\" before \"" + arguments[i] + "\" is empty";
            return false;
        }
        if (marker == ":::") {
            ValueGroup group;
            group.values.assign(arguments.begin() + static_cast<std::ptrdiff_t>(first),
                                arguments.begin() + static_cast<std::ptrdiff_t>(i));
            form->groups.push_back(group);
            continue;
        }
        for (std::size_t k = first; k < i; ++k) {
            ValueGroup group;
            group.file = arguments[k];
            if (group.file.empty()) {
                *error = "the group \"::::\" names a values file by an empty name";
                return false;
            }
            // Standard input is read once: a second group of it would be empty.
            for (const ValueGroup& earlier : form->groups) {
                if (group.file == "-" && earlier.file == "-") {
                    *error = "the group \"::::\" names standard input (-) twice, which is read once";
                    return false;
                }
            }
            form->groups.push_back(group);
        }
    }
    return true;
}

bool readValues(std::FILE* input, const char* name, std::vector<std::string>* values, std::string* error) {
    values->clear();
    std::string line;
    int lineNumber = 0;
    int c = 0;
    bool ended = false;
    while (!ended) {
        c = std::fgetc(input);
        ended = c == EOF;
        if (!ended && c != '\n') {
            if (c == '\0') {
                *error = std::string(name) + ":" + std::to_string(lineNumber + 1) + ": a NUL byte in a value";
                return false;
            }
            if (line.size() == kMaxJobLineBytes) {
                *error = std::string(name) + ":" + std::to_string(lineNumber + 1) + ": a value longer than " +
                         std::to_string(kMaxJobLineBytes) + " bytes";
                return false;
            }
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (ended && line.empty()) break;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && static_cast<long long>(values->size()) == kMostCombinations) {
            *error = std::string(name) + ": more than " + std::to_string(kMostCombinations) + " values";
            return false;
        }
        if (!line.empty()) values->push_back(line);
        line.clear();
    }
    if (std::ferror(input)) {
        *error = std::string(name) + ": could not be read";
        return false;
    }
    if (values->empty()) {
        *error = std::string(name) + ": no value";
        return false;
    }
    return true;
}

std::string quotedForPosixShell(const std::string& value) {
    bool bare = !value.empty();
    for (char c : value) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::strchr("_-+.,/:@%", c) != nullptr;
        bare = bare && plain;
    }
    if (bare) return value;
    std::string word = "'";
    for (char c : value) {
        if (c == '\'') word += "'\\''";
        else word.push_back(c);
    }
    return word + "'";
}

bool quotedForCmdExe(const std::string& value, std::string* quoted) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    bool bare = !value.empty();
    for (char c : value) {
        bare = bare && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::strchr("_-+.,/:@\\", c) != nullptr);
    }
    if (bare) {
        *quoted = value;
        return true;
    }
    // First as the C runtime reads an argument: in double quotes, a quote
    // as \", and the backslashes before a quote or a closing one doubled.
    // A % stands outside the quotes, between a closing and an opening one,
    // so that no two of them can enclose a name for cmd.exe to expand:
    // %PATH% becomes ""%"PATH"%"", where the names are "PATH" and the like,
    // which no variable has.
    std::string argument = "\"";
    std::size_t backslashes = 0;
    for (char c : value) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            argument.append(2 * backslashes + 1, '\\');
            argument.push_back('"');
        } else if (c == '%') {
            argument.append(2 * backslashes, '\\');
            argument += "\"%\"";
        } else {
            argument.append(backslashes, '\\');
            argument.push_back(c);
        }
        backslashes = 0;
    }
    argument.append(2 * backslashes, '\\');
    argument.push_back('"');
    // Then for cmd.exe, which must act on none of it: with every quote
    // escaped it never enters a quoted stretch, so every sign it reads is
    // escaped too.
    quoted->clear();
    for (char c : argument) {
        if (std::strchr("\"&|<>()^%!", c) != nullptr) quoted->push_back('^');
        quoted->push_back(c);
    }
    return true;
}

long long combinationCount(const CommandForm& form) {
    long long count = 1;
    for (const ValueGroup& group : form.groups) {
        long long size = static_cast<long long>(group.values.size());
        if (size == 0) return 0;
        count = count > kMostCombinations / size ? kMostCombinations + 1 : count * size;
    }
    return count;
}

bool expandCommandForm(const CommandForm& form, bool noShell, CommandShell shell, std::vector<BatchJob>* jobs,
                       std::string* error) {
    jobs->clear();
    int groupCount = static_cast<int>(form.groups.size());
    std::vector<std::vector<WordPiece>> words(form.command.size());
    bool anyReplaced = false;
    for (std::size_t i = 0; i < form.command.size(); ++i) {
        if (!splitWord(form.command[i], groupCount, &words[i], error)) return false;
        for (const WordPiece& piece : words[i]) anyReplaced = anyReplaced || piece.replaced;
    }
    long long count = combinationCount(form);
    if (count > kMostCombinations) {
        *error = "the groups come to more than " + std::to_string(kMostCombinations) + " jobs";
        return false;
    }
    if (count == 0) return true;
    Combination combination;
    combination.form = &form;
    combination.at.assign(form.groups.size(), 0);
    jobs->reserve(static_cast<std::size_t>(count));
    for (long long n = 1; n <= count; ++n) {
        combination.number = static_cast<int>(n);
        BatchJob job;
        if (!buildJob(words, anyReplaced, combination, noShell, shell, &job, error)) return false;
        for (std::size_t g = 0; g < form.groups.size(); ++g) {
            if (g > 0) job.values.push_back(' ');
            job.values += form.groups[g].values[combination.at[g]];
        }
        jobs->push_back(std::move(job));
        // The last group varies fastest, the first slowest.
        for (std::size_t g = form.groups.size(); g > 0; --g) {
            if (++combination.at[g - 1] < form.groups[g - 1].values.size()) break;
            combination.at[g - 1] = 0;
        }
    }
    return true;
}
