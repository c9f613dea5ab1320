/*
 * Runs a program and rewrites the platform's line ends in both captured streams as plain newlines,
 * leaving the rest of the result as runProgram gave it.
 */
#include "support/child_process.h"

std::string withNewlineEnds(const std::string& raw) {
    std::string lineEnd = kLineEnd;
    if (lineEnd == "\n") return raw;
    std::string result;
    for (std::size_t at = 0; at < raw.size();) {
        // Only a whole line end is replaced: where it is "\r\n", "a\r\r\n" becomes "a\r\n".
        if (raw.compare(at, lineEnd.size(), lineEnd) == 0) {
            result += '\n';
            at += lineEnd.size();
        } else {
            result += raw[at++];
        }
    }
    return result;
}

ProgramRun runAsText(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options) {
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProgramRun result = runProgram(command, options);
    result.out = withNewlineEnds(result.out);
    result.err = withNewlineEnds(result.err);
    return result;
}
