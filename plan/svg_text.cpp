/*
 * Makes text fit to be put into XML or JSON. validUtf8 walks its input sequence by sequence,
 * asking sequenceLength at each position, and xmlText escapes what it returns; since the
 * characters it replaces are all ASCII, going byte by byte cannot split a longer sequence.
 */
#include "plan/svg_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace plan {

void appendFormatted(std::string* out, const char* format, ...) {
    char piece[1024];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(piece, sizeof piece, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the full text would have had, so 3000 is brought down to the
    // 1023 characters piece holds; a negative return appends nothing.
    if (length > 0) out->append(piece, static_cast<std::size_t>(std::min<int>(length, sizeof piece - 1)));
}

namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0 for none:
// no overlong form, no surrogate, nothing beyond U+10FFFF.
std::size_t sequenceLength(const std::string& text, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    // Leads C0 and C1 could start only overlong forms, and F5 upward only values beyond U+10FFFF.
    std::size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
    }
    unsigned char second = byte(at + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;
    if (lead == 0xED && second > 0x9F) return 0;
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second > 0x8F) return 0;
    return length;
}

}  // namespace

std::string validUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = sequenceLength(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on one byte only: in E9 followed by "!", the E9 is replaced and the "!" kept.
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

std::string xmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : validUtf8(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // A newline becomes a space too; the cast keeps bytes from 0x80 up out of the test.
        default: out.push_back(static_cast<unsigned char>(c) < 0x20 && c != '\t' ? ' ' : c);
        }
    }
    return out;
}

}  // namespace plan
