/*
 * Runs a Python script over a CSV file in a child process and rebuilds the records from its
 * standard output, where a newline ends a record and a tab parts two fields. Lines and fields are
 * split before unescaping, so an escaped tab or newline inside a field is not taken for a
 * separator. Callers ask csvReaderAvailable first, because an empty PYTHON_PATH leaves no program
 * to run.
 */
#include "plan/csv_reader.h"

#include <cstdio>

#include "support/child_process.h"

namespace {


// Undoes read_csv.py's escapes of one field.
std::string unescaped(const std::string& field) {
    std::string plain;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (field[i] != '\\' || i + 1 == field.size()) {
            plain += field[i];
            continue;
        }
        char next = field[++i];
        plain += next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return plain;
}

}  // namespace

bool csvReaderAvailable(std::string* why) {
    if (std::string(PYTHON_PATH).empty()) {
        *why = CSV_READER_ABSENT;
        return false;
    }
    return true;
}

void noteNotReadBack(const std::string& why) {
    std::printf("[   NOTE   ] the CSV is not read back by a CSV reader here: %s\n", why.c_str());
    std::fflush(stdout);
}

std::string readCsvFile(const std::string& path, std::vector<std::vector<std::string>>* records) {
    records->clear();
    ProgramRun read = runProgram({PYTHON_PATH, READ_CSV_SCRIPT, path}, {});
    if (read.status != 0) return "read_csv.py ended with status " + std::to_string(read.status) + ": " + read.err;
    std::string text = read.out;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        std::string line = text.substr(begin, end - begin);
        std::vector<std::string> fields;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
            fields.push_back(unescaped(line.substr(from, tab - from)));
        }
        fields.push_back(unescaped(line.substr(from)));
        records->push_back(fields);
    }
    return "";
}
