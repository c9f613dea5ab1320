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
#include "plan/policy_plans.h"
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

// The measured column: the time of the run's launch at that place in
// dispatch order, in the run's policy's rows only, and only where that
// launch is the planned job (its duration the row's); a launch of another
// job leaves the row's column empty rather than giving it a time of
// another job's.
TEST(PlanCsv, AMeasuredStartIsGivenOnlyToThePlannedJob) {
    const std::int32_t listed[] = {3, 1};
    const std::int32_t laneMasks[] = {0x1};
    PolicyPlan plans[kPolicyCount];
    planEveryPolicy(listed, 2, 1, plans);
    struct Case {
        const char* name;
        std::vector<MeasuredLaunch> launches;
        std::vector<std::string> firstComeColumn;  // the measured column of first come first serve's rows
    };
    const Case cases[] = {
        {"as planned", {{3, 0x1, 0.0}, {1, 0x1, 3.0}}, {"0.000", "3.000"}},
        {"the second launch another job", {{3, 0x1, 0.0}, {2, 0x1, 3.0}}, {"0.000", ""}},
        {"one launch only", {{3, 0x1, 0.0}}, {"0.000", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeasuredRun run = {};
        run.scheduleType = 0;
        run.launches = c.launches;
        std::string csv = planCsv(plans, listed, laneMasks, &run);
        std::vector<std::string> rows;
        const std::string lineEnd = kLineEnd;
        for (std::string::size_type at = 0, end; (end = csv.find(lineEnd, at)) != std::string::npos;
             at = end + lineEnd.size()) {
            rows.push_back(csv.substr(at, end - at));
        }
        ASSERT_EQ(rows.size(), 1u + 2u * kPolicyCount) << csv;
        for (std::size_t row = 1; row < rows.size(); ++row) {
            std::string measured = rows[row].substr(rows[row].rfind(',') + 1);
            bool firstCome = row <= 2;
            EXPECT_EQ(measured, firstCome ? c.firstComeColumn[row - 1] : "") << rows[row];
        }
    }
}

}  // namespace
