// Reading scheduler-batch's joblog back in the tests: CSV by its rules,
// every row as named fields.
#ifndef TESTS_BATCH_JOBLOG_READER_H
#define TESTS_BATCH_JOBLOG_READER_H

#include <map>
#include <string>
#include <vector>

using JoblogRecord = std::map<std::string, std::string>;

// The rows of a joblog's text, each keyed by the header's names; `lineEnd`
// is what must end every line. Returns "" or what is wrong with the text.
std::string readJoblogText(const std::string& text, const std::string& lineEnd, std::vector<JoblogRecord>* rows);

// The rows keyed by their job number.
std::map<int, JoblogRecord> rowsByJob(const std::vector<JoblogRecord>& rows);

#endif
