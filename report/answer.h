// A tool's answer to --help or --version: the text on standard output,
// whole, or the one line that says it could not be written there. The
// tools answer alike, a full disk or a closed pipe included, so that a
// script that asks any of them learns the same.
#ifndef REPORT_ANSWER_H
#define REPORT_ANSWER_H

#include <string>

namespace report {

// Writes `text` on standard output and hands it to the system. True when
// all of it was taken; otherwise false, with "PROGRAM: writing on standard
// output failed: the system's text" said on standard error, for the
// program to end with status 1.
bool answerOnOutput(const std::string& text);

}  // namespace report

#endif
