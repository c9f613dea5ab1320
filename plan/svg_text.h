// Writing the text of scheduler-plan's SVG charts and JSON traces.
#ifndef PLAN_SVG_TEXT_H
#define PLAN_SVG_TEXT_H

#include <string>

namespace plan {

// Appends printf's text for `format` to `out`; a piece longer than 1 KiB is
// cut there, so a format is for numbers and short words, never for a
// command.
void appendFormatted(std::string* out, const char* format, ...);

// `text` with every byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD, so that a command in another encoding still makes a
// document that XML and JSON readers take.
std::string validUtf8(const std::string& text);

// `text` as XML character data or an attribute's value, as validUtf8 makes
// it. A control character, which XML 1.0 does not allow, shows as a space.
std::string xmlText(const std::string& text);

}  // namespace plan

#endif
