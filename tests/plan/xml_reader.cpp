/*
 * Reads an XML text into a flat list of elements in document order, each naming its parent by
 * index, and gives back an empty string on success or a sentence saying what is wrong. The main
 * loop alternates between a run of character data and the markup that follows it. The helpers
 * share one cursor, which they move past what they accept; most errors add its offset. Nesting is
 * kept as a stack of indices of the elements still open.
 */
#include "plan/xml_reader.h"

#include <cctype>
#include <cstdlib>

namespace {

// Holds a reference, so the text must outlive the cursor. `at` never passes text.size(): compare()
// at exactly the size just finds no match, but beyond it would throw.
struct Cursor {
    const std::string& text;
    std::size_t at;
};

// The cast matters because isalpha is undefined for negative values, which a plain char can hold
// for bytes above 127.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }

bool isNameChar(char c) {
    return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipBlanks(Cursor* cursor) {
    while (cursor->at < cursor->text.size() && isBlank(cursor->text[cursor->at])) ++cursor->at;
}

std::string where(const Cursor& cursor, const std::string& what) {
    return what + " at offset " + std::to_string(cursor.at);
}

// On false neither the cursor nor `*name` has changed.
bool readName(Cursor* cursor, std::string* name) {
    std::size_t start = cursor->at;
    if (start >= cursor->text.size() || !isNameStart(cursor->text[start])) return false;
    while (cursor->at < cursor->text.size() && isNameChar(cursor->text[cursor->at])) ++cursor->at;
    *name = cursor->text.substr(start, cursor->at - start);
    return true;
}

// Character data up to `end`, with references resolved; "" when it is
// well-formed.
std::string resolve(const std::string& raw, std::string* out) {
    static const std::map<std::string, std::string> named = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Only attribute values can get here with a '<', since readXml cuts character data at the
        // next one.
        if (raw[i] == '<') return "a '<' in character data";
        if (raw[i] != '&') {
            *out += raw[i];
            continue;
        }
        std::size_t semicolon = raw.find(';', i);
        if (semicolon == std::string::npos) return "an unended reference";
        std::string reference = raw.substr(i + 1, semicolon - i - 1);
        auto known = named.find(reference);
        if (known != named.end()) {
            *out += known->second;
        } else if (reference.size() > 1 && reference[0] == '#') {
            // For "&#x41;" the reference is "#x41", the digits "41" and the code 65, which gives
            // 'A'. Codes from 128 up become a single '?', so tests cannot compare such characters.
            bool hex = reference[1] == 'x';
            std::string digits = reference.substr(hex ? 2 : 1);
            char* stop = nullptr;
            long code = std::strtol(digits.c_str(), &stop, hex ? 16 : 10);
            if (digits.empty() || *stop != '\0' || code <= 0) return "a bad character reference";
            *out += code < 128 ? static_cast<char>(code) : '?';
        } else {
            return "an unknown entity &" + reference + ";";
        }
        // Continues after the reference, so what it produced is not read again: "a&amp;lt;"
        // becomes "a&lt;", not "a<".
        i = semicolon;
    }
    return "";
}

// A start tag from its name on, attributes and all; `*empty` when it closes
// itself.
std::string readStartTag(Cursor* cursor, XmlElement* element, bool* empty) {
    if (!readName(cursor, &element->name)) return where(*cursor, "a bad element name");
    for (;;) {
        std::size_t before = cursor->at;
        skipBlanks(cursor);
        if (cursor->text.compare(cursor->at, 2, "/>") == 0) {
            cursor->at += 2;
            *empty = true;
            return "";
        }
        if (cursor->text.compare(cursor->at, 1, ">") == 0) {
            cursor->at += 1;
            *empty = false;
            return "";
        }
        std::string name;
        // An unmoved cursor means no blank came before the attribute, so a="1"b="2" is refused.
        // The end of the text also ends up here.
        if (cursor->at == before || !readName(cursor, &name)) return where(*cursor, "a bad attribute");
        skipBlanks(cursor);
        if (cursor->text.compare(cursor->at, 1, "=") != 0) return where(*cursor, "an attribute without '='");
        ++cursor->at;
        skipBlanks(cursor);
        char quote = cursor->at < cursor->text.size() ? cursor->text[cursor->at] : '\0';
        if (quote != '"' && quote != '\'') return where(*cursor, "an unquoted attribute value");
        // Looks for the same quote that opened the value, so the other kind may stand inside it.
        std::size_t close = cursor->text.find(quote, cursor->at + 1);
        if (close == std::string::npos) return where(*cursor, "an unended attribute value");
        std::string value;
        std::string wrong = resolve(cursor->text.substr(cursor->at + 1, close - cursor->at - 1), &value);
        if (!wrong.empty()) return where(*cursor, wrong);
        if (!element->attributes.emplace(name, value).second) return where(*cursor, "a repeated attribute " + name);
        cursor->at = close + 1;
    }
}

// Skips "<?...?>" or "<!--...-->" at the cursor; false when neither is there.
bool skipMarkup(Cursor* cursor, std::string* wrong) {
    const char* ends[][2] = {{"<?", "?>"}, {"<!--", "-->"}};
    for (auto& pair : ends) {
        if (cursor->text.compare(cursor->at, std::char_traits<char>::length(pair[0]), pair[0]) != 0) continue;
        std::size_t end = cursor->text.find(pair[1], cursor->at);
        // An unended one still returns true, with the cursor at the end of the text, so the caller
        // must look at `*wrong` as well.
        if (end == std::string::npos) *wrong = where(*cursor, std::string("an unended ") + pair[0]);
        cursor->at = end == std::string::npos ? cursor->text.size() : end + std::char_traits<char>::length(pair[1]);
        return true;
    }
    return false;
}

}  // namespace

std::string readXml(const std::string& document, std::vector<XmlElement>* elements) {
    elements->clear();
    Cursor cursor{document, 0};
    // Indices rather than pointers, because push_back may move the elements.
    std::vector<int> open;
    bool rootSeen = false;
    while (cursor.at < document.size()) {
        std::size_t next = document.find('<', cursor.at);
        std::string raw = document.substr(cursor.at, next == std::string::npos ? std::string::npos : next - cursor.at);
        std::string text;
        std::string wrong = resolve(raw, &text);
        if (!wrong.empty()) return where(cursor, wrong);
        // Tests the raw text, so outside the root even a reference to a blank is refused.
        if (open.empty() && raw.find_first_not_of(" \t\r\n") != std::string::npos) {
            return where(cursor, "text outside the root element");
        }
        // Text around children is joined: in <a>x<b/>y</a> the text of a is "xy".
        if (!open.empty()) (*elements)[static_cast<std::size_t>(open.back())].text += text;
        if (next == std::string::npos) break;
        cursor.at = next;
        if (skipMarkup(&cursor, &wrong)) {
            if (!wrong.empty()) return wrong;
            continue;
        }
        if (document.compare(cursor.at, 2, "</") == 0) {
            cursor.at += 2;
            std::string name;
            if (!readName(&cursor, &name)) return where(cursor, "a bad end tag");
            skipBlanks(&cursor);
            if (document.compare(cursor.at, 1, ">") != 0) return where(cursor, "an unended end tag");
            ++cursor.at;
            // Only the innermost open element may end, which refuses <a><b></a></b>.
            if (open.empty() || (*elements)[static_cast<std::size_t>(open.back())].name != name) {
                return where(cursor, "an end tag </" + name + "> that ends no open element");
            }
            open.pop_back();
            continue;
        }
        if (open.empty() && rootSeen) return where(cursor, "a second root element");
        ++cursor.at;
        // The parent is taken before this element is opened. In <a><b/></a>, a has index 0 and
        // parent -1, b has index 1 and parent 0.
        XmlElement element{"", {}, open.empty() ? -1 : open.back(), ""};
        bool empty = false;
        wrong = readStartTag(&cursor, &element, &empty);
        if (!wrong.empty()) return wrong;
        rootSeen = true;
        elements->push_back(element);
        if (!empty) open.push_back(static_cast<int>(elements->size()) - 1);
    }
    // Reached when the text runs out, so elements still open here lack their end tags.
    if (!open.empty()) return "the element <" + (*elements)[static_cast<std::size_t>(open.back())].name + "> is never ended";
    if (!rootSeen) return "no root element";
    return "";
}
