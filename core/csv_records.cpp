/*
 * Parses CSV text held in memory one record at a time, and turns single fields into numbers. Each
 * call to readCsvRecord goes on from where the cursor stands, so the position and the line number
 * carry over from call to call. The field strings are reused, and only the first `count` of them
 * belong to the current record. The two number readers check every character before the C library
 * converts, since strtoll and strtod would also take leading blanks, and strtod exponents.
 */
#include "core/csv_records.h"

#include <cstdlib>

CsvRecordEnd readCsvRecord(CsvCursor* cursor, std::vector<std::string>* fields, std::size_t* count,
                           std::string* wrong) {
    const std::string& text = *cursor->text;
    *count = 0;
    // Growing the vector may move its strings, so after each call only the reference just returned
    // is used.
    auto next = [&]() -> std::string& {
        if (*count == fields->size()) fields->emplace_back();
        std::string& field = (*fields)[(*count)++];
        field.clear();
        return field;
    };
    // A record has at least one field: an empty line reads as one empty field.
    std::string* field = &next();
    bool quoted = false;
    bool closed = false;  // the field was quoted and its closing quote seen
    for (;;) {
        // A cursor already at the end of the text lands here too, so a caller tests for the end
        // before asking for another record.
        if (cursor->at == text.size()) {
            *wrong = quoted ? "a quoted field is not closed" : "the last line has no line end";
            return CSV_RECORD_CUT;
        }
        char c = text[cursor->at++];
        if (c == '\0') {
            *wrong = "a NUL byte";
            return CSV_RECORD_WRONG;
        }
        if (quoted) {
            // A doubled quote stands for one: "a""b" in quotes reads as a"b.
            if (c == '"' && cursor->at < text.size() && text[cursor->at] == '"') {
                field->push_back('"');
                ++cursor->at;
            } else if (c == '"') {
                quoted = false;
                closed = true;
            } else {
                if (c == '\n') ++cursor->line;
                field->push_back(c);
            }
            continue;
        }
        if (c == '\r' && cursor->at < text.size() && text[cursor->at] == '\n') c = text[cursor->at++];
        if (c == '\n') {
            ++cursor->line;
            return CSV_RECORD_READ;
        }
        if (c == ',') {
            // The new field starts out empty, so `a,` before a line end gives two fields.
            field = &next();
            closed = false;
        } else if (closed) {
            *wrong = "a character after a quoted field's closing quote";
            return CSV_RECORD_WRONG;
        } else if (c == '"' && field->empty()) {
            quoted = true;
        } else if (c == '"') {
            *wrong = "a quote inside an unquoted field";
            return CSV_RECORD_WRONG;
        } else if (c == '\r') {
            // A CR that ends the text is a CR LF cut short.
            if (cursor->at == text.size()) {
                *wrong = "the last line has no line end";
                return CSV_RECORD_CUT;
            }
            *wrong = "a carriage return without a line feed";
            return CSV_RECORD_WRONG;
        } else {
            field->push_back(c);
        }
    }
}

bool readWholeField(const std::string& field, long long low, long long high, long long* value) {
    // Eighteen digits stay below the largest long long, so the conversion cannot overflow.
    if (field.empty() || field.size() > 18) return false;
    std::size_t first = field[0] == '-' ? 1 : 0;
    if (first == field.size()) return false;
    for (std::size_t k = first; k < field.size(); ++k) {
        if (field[k] < '0' || field[k] > '9') return false;
    }
    *value = std::strtoll(field.c_str(), nullptr, 10);
    return *value >= low && *value <= high;
}

bool readSecondsField(const std::string& field, double* value) {
    std::size_t point = field.find('.');
    // Refuses `.5` and `5.`; a second point fails in the loop below, which excuses only the first.
    if (field.empty() || field.size() > 24 || point == 0 || (point != std::string::npos && point + 1 == field.size())) {
        return false;
    }
    for (std::size_t k = 0; k < field.size(); ++k) {
        if (k != point && (field[k] < '0' || field[k] > '9')) return false;
    }
    *value = std::strtod(field.c_str(), nullptr);
    return true;
}
