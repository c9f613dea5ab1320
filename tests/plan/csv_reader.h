// A CSV file read by Python's csv module, strictly (plan/read_csv.py), for
// the tests to hold what scheduler-plan writes to a reader that is not its
// own.
#ifndef TESTS_PLAN_CSV_READER_H
#define TESTS_PLAN_CSV_READER_H

#include <string>
#include <vector>

// Whether there is a python3 to run the reader here; when not, why not.
bool csvReaderAvailable(std::string* why);

// Says on standard output, for a test that has checked all else, that its
// CSV is not read back here, and why.
void noteNotReadBack(const std::string& why);

// The records of the CSV file at `path`. Returns "" or what went wrong.
std::string readCsvFile(const std::string& path, std::vector<std::vector<std::string>>* records);

#endif
