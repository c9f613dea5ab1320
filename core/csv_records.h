// Reading the joblogs' CSV, as RFC 4180 writes it, one record at a time:
// fields separated by commas, a field in double quotes holding commas, line
// ends and doubled quotes, each record ended by LF or CR LF. The batch's
// history and resume and scheduler-plan's drawing of a run read joblogs with
// it, so that a joblog one of them takes the other takes too.
#ifndef CORE_CSV_RECORDS_H
#define CORE_CSV_RECORDS_H

#include <cstddef>
#include <string>
#include <vector>

struct CsvCursor {
    const std::string* text = nullptr;
    std::size_t at = 0;  // the next byte to read
    int line = 1;        // the line `at` is on, from 1
};

enum CsvRecordEnd {
    CSV_RECORD_READ,   // past its line end
    CSV_RECORD_CUT,    // the text ends inside it: a last line without its line end, or an unclosed quote
    CSV_RECORD_WRONG,  // it breaks the rules
};

// Reads one record into the first `count` strings of `fields`, which are
// reused from record to record, so that reading holds no more than one
// record's fields at a time. With CSV_RECORD_CUT or CSV_RECORD_WRONG,
// `wrong` says what: a NUL byte, a character after a closing quote, a quote
// inside an unquoted field, a carriage return without a line feed; "the
// last line has no line end" or "a quoted field is not closed" for a cut
// one.
CsvRecordEnd readCsvRecord(CsvCursor* cursor, std::vector<std::string>* fields, std::size_t* count,
                           std::string* wrong);

// A field of digits, after a minus or not, at most 18 characters, whose
// value lies from `low` to `high`.
bool readWholeField(const std::string& field, long long low, long long high, long long* value);

// A field of seconds as the joblogs write them: digits, with a point and
// digits or not, at most 24 characters.
bool readSecondsField(const std::string& field, double* value);

#endif
