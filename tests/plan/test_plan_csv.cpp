// CSV records as RFC 4180 writes them: the exact bytes of a few, and the
// same fields back from a real CSV reader.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plan/csv_reader.h"
#include "plan/plan_csv.h"
#include "support/child_process.h"

namespace {

using namespace plan;

struct RecordCase {
    std::vector<std::string> fields;
    std::string bytes;
};

const RecordCase kRecords[] = {
    {{"first come first serve", "1", "9", "0x0001", "0", "9", ""}, "first come first serve,1,9,0x0001,0,9," + std::string(kLineEnd)},
    {{"a,b"}, "\"a,b\"" + std::string(kLineEnd)},
    {{"say \"hi\""}, "\"say \"\"hi\"\"\"" + std::string(kLineEnd)},
    {{"two\r\nlines", "one\nline", "cr\r"}, "\"two\r\nlines\",\"one\nline\",\"cr\r\"" + std::string(kLineEnd)},
    {{"", "", ""}, ",," + std::string(kLineEnd)},
    // Blanks are the field's own, and need no quotes.
    {{"\"", " lead and trail "}, "\"\"\"\", lead and trail " + std::string(kLineEnd)},
};

TEST(PlanCsv, RecordsAreQuotedWhereTheyMustBeAndReadBackWhole) {
    std::string all;
    for (const RecordCase& c : kRecords) {
        std::string record;
        appendCsvRecord(&record, c.fields);
        EXPECT_EQ(record, c.bytes) << ::testing::PrintToString(c.fields);
        all += record;
    }

    std::string why;
    if (!csvReaderAvailable(&why)) return noteNotReadBack(why);
    std::string path = "plan-csv-records-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".csv";
    {
        std::ofstream out(path, std::ios::binary);
        out << all;
    }
    std::vector<std::vector<std::string>> records;
    std::string failure = readCsvFile(path, &records);
    std::remove(path.c_str());
    ASSERT_EQ(failure, "");
    ASSERT_EQ(records.size(), std::size(kRecords));
    for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], kRecords[i].fields) << "record " << i;
}

}  // namespace
