// A CSV file read by Python's csv module, strictly (plan/read_csv.py), for
// the tests to hold what scheduler-plan writes to a reader that is not its
// own.
#ifndef TESTS_PLAN_CSV_READER_H
#define TESTS_PLAN_CSV_READER_H

#include <string>
#include <vector>

// Whether a python3 was found to run the reader; when not, why not.
bool csvReaderAvailable(std::string* why);

// The records of the CSV file at `path`, which must be relative to the
// current folder: under wine the reader is a program of the host, which
// knows the folder it was started in but not a Windows path. Returns "" or
// what went wrong.
std::string readCsvFile(const std::string& path, std::vector<std::vector<std::string>>* records);

#endif
