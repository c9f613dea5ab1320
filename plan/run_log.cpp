#include "plan/run_log.h"

#include "core/job_file.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "core/csv_records.h"
#include "core/processor_topology.h"
#include "report/failure.h"
#include "tools/tool_lines.h"

namespace plan {

namespace {

// The columns read, by their header names.
enum Column { JOB, PROCESSOR, START, END, EXIT_STATUS, SIGNAL, COMMAND, REASON, NODE, START_EPOCH, PROCESSORS, kColumnCount };
constexpr const char* kColumnNames[kColumnCount] = {"job",     "processor", "start_s", "end_s", "exit_status", "signal",
                                                    "command", "reason",    "node",    "start_epoch_s", "processors"};
constexpr bool kRequired[kColumnCount] = {true, true, true, true, true, true, true, false, false, false, false};
// Rows whose runs started less than this apart are of one run: the
// wall-clock and the run's clock are read a moment apart for each job.
constexpr double kSameRun = 1.0;

std::string ceilingText() { return estimateText(kEstimateCeiling) + " s (a year)"; }

// 9999-12-31 23:59:59 UTC: runs placed by their wall-clock starts stay
// within a few thousand years of each other.
const double kLastEpoch = 253402300799.0;

// Where each column is in the header; "" or what is wrong.
std::string findColumns(const std::vector<std::string>& fields, std::size_t count, int* at) {
    for (int column = 0; column < kColumnCount; ++column) {
        at[column] = -1;
        for (std::size_t k = 0; k < count; ++k) {
            if (fields[k] == kColumnNames[column]) at[column] = static_cast<int>(k);
        }
        if (at[column] < 0 && kRequired[column]) {
            return std::string("the header has no ") + kColumnNames[column] + " column: it is not a joblog's";
        }
    }
    return "";
}

// The processors of a row's set other than its own processor, ascending;
// "" or what is wrong.
std::string readSet(const std::string& text, int processor, std::vector<int>* others) {
    others->clear();
    if (text.empty()) return "";
    std::vector<int> set;
    if (!readProcessorList(text, &set)) return "processors \"" + text + "\" is not a list of processors";
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    auto own = std::find(set.begin(), set.end(), processor);
    if (own == set.end()) return "the processor " + std::to_string(processor) + " is not in its set \"" + text + "\"";
    set.erase(own);
    others->swap(set);
    return "";
}

// One row's fields as a row, its lane's node and processor aside; "" or
// what is wrong.
std::string readRow(const std::vector<std::string>& fields, const int* at, RunRow* row, RunLane* lane,
                    std::vector<int>* others, double* runStart) {
    static const std::string kAbsent;
    const std::string* field[kColumnCount];
    for (int column = 0; column < kColumnCount; ++column) {
        field[column] = at[column] < 0 ? &kAbsent : &fields[static_cast<std::size_t>(at[column])];
    }
    long long number = 0;
    if (!readWholeField(*field[JOB], 1, 2147483647, &number)) return "the job \"" + *field[JOB] + "\" is not a job number";
    row->job = static_cast<int>(number);
    if (!readWholeField(*field[PROCESSOR], 0, 2147483647, &number)) {
        return "the processor \"" + *field[PROCESSOR] + "\" is not a processor's number";
    }
    lane->processor = static_cast<int>(number);
    lane->node = *field[NODE];
    if (!readSecondsField(*field[START], &row->start)) return "start_s \"" + *field[START] + "\" is not in seconds";
    if (!readSecondsField(*field[END], &row->end)) return "end_s \"" + *field[END] + "\" is not in seconds";
    // The times of a run stay under the estimates' ceiling, as the batch
    // reads them, so that a trace's microseconds cannot pass 64 bits.
    const double ceiling = static_cast<double>(kEstimateCeiling) / 1000;
    if (row->start > ceiling) return "start_s \"" + *field[START] + "\" is beyond the ceiling of " + ceilingText();
    if (row->end > ceiling) return "end_s \"" + *field[END] + "\" is beyond the ceiling of " + ceilingText();
    if (row->end < row->start) return "the job ends before it starts";
    const std::string& status = *field[EXIT_STATUS];
    const std::string& signal = *field[SIGNAL];
    long long value = 0;
    row->exited = !status.empty();
    if (row->exited && !readWholeField(status, -2147483647, 4294967295LL, &value)) {
        return "exit_status \"" + status + "\" is not a number";
    }
    row->exitStatus = static_cast<int>(value);
    row->signalled = !signal.empty();
    if (row->signalled && !readWholeField(signal, 1, 255, &value)) return "signal \"" + signal + "\" is not a signal's number";
    row->signal = row->signalled ? static_cast<int>(value) : 0;
    if (row->exited && row->signalled) return "both an exit status and a signal";
    // The wall-clock time of its run's start, or a negative for none.
    *runStart = -1;
    double epoch = 0;
    if (!field[START_EPOCH]->empty()) {
        if (!readSecondsField(*field[START_EPOCH], &epoch)) {
            return "start_epoch_s \"" + *field[START_EPOCH] + "\" is not in seconds";
        }
        if (epoch > kLastEpoch) return "start_epoch_s \"" + *field[START_EPOCH] + "\" is after the year 9999";
        *runStart = epoch - row->start;
    }
    row->command = *field[COMMAND];
    row->reason = *field[REASON];
    row->processors = *field[PROCESSORS];
    std::string wrongSet = readSet(row->processors, lane->processor, others);
    if (!wrongSet.empty()) return wrongSet;
    if (row->reason.rfind("timed out", 0) == 0) {
        row->mark = BAR_TIMED_OUT;
    } else {
        row->mark = row->exited && row->exitStatus == 0 ? BAR_ENDED_WELL : BAR_FAILED;
    }
    return "";
}

// Each row of a run that started kSameRun or more after the earliest run
// moved on by as much; runStarts[i] is row i's, negative for none.
void placeLaterRuns(const std::vector<double>& runStarts, RunLog* log) {
    double first = -1;
    for (double start : runStarts) {
        if (start >= 0 && (first < 0 || start < first)) first = start;
    }
    for (std::size_t i = 0; i < runStarts.size(); ++i) {
        double later = runStarts[i] - first;
        if (runStarts[i] < 0 || later < kSameRun) continue;
        log->rows[i].start += later;
        log->rows[i].end += later;
        ++log->laterRows;
    }
}

// Lanes in the order of their nodes' names and their processors' numbers,
// the rows' lanes renumbered to match.
void sortLanes(RunLog* log) {
    std::vector<int> order(log->lanes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const RunLane& first = log->lanes[static_cast<std::size_t>(a)];
        const RunLane& second = log->lanes[static_cast<std::size_t>(b)];
        return first.node != second.node ? first.node < second.node : first.processor < second.processor;
    });
    std::vector<int> placeOf(order.size());
    std::vector<RunLane> sorted;
    for (std::size_t k = 0; k < order.size(); ++k) {
        placeOf[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
        sorted.push_back(log->lanes[static_cast<std::size_t>(order[k])]);
    }
    for (RunRow& row : log->rows) {
        row.lane = placeOf[static_cast<std::size_t>(row.lane)];
        for (int& other : row.otherLanes) other = placeOf[static_cast<std::size_t>(other)];
    }
    log->lanes.swap(sorted);
    log->nodeCount = 0;
    for (std::size_t k = 0; k < log->lanes.size(); ++k) {
        if (k == 0 || log->lanes[k].node != log->lanes[k - 1].node) ++log->nodeCount;
    }
}

}  // namespace

std::vector<int> rowProcessors(const RunLog& log, const RunRow& row) {
    std::vector<int> processors(1, log.lanes[static_cast<std::size_t>(row.lane)].processor);
    for (int other : row.otherLanes) processors.push_back(log.lanes[static_cast<std::size_t>(other)].processor);
    return processors;
}

std::string laneName(const RunLane& lane) {
    std::string name = "cpu " + std::to_string(lane.processor);
    return lane.node.empty() ? name : lane.node + " " + name;
}

namespace {

// The header's record, and where each column is in it; "" or what is wrong.
std::string readHeader(CsvCursor* cursor, std::vector<std::string>* fields, std::size_t* count, int* at) {
    std::string wrong;
    if (cursor->text->empty()) return "empty: no joblog header";
    CsvRecordEnd end = readCsvRecord(cursor, fields, count, &wrong);
    if (end == CSV_RECORD_CUT) return "the header has no line end";
    if (end == CSV_RECORD_WRONG) return wrong;
    return findColumns(*fields, *count, at);
}

// The lanes found so far, by node and processor.
using LaneIndex = std::map<std::pair<std::string, int>, int>;

// The lane of (node, processor), added where it is new.
int laneAt(const std::string& node, int processor, LaneIndex* index, RunLog* log) {
    auto found = index->emplace(std::make_pair(node, processor), static_cast<int>(log->lanes.size()));
    if (found.second) log->lanes.push_back(RunLane{node, processor});
    return found.first->second;
}

}  // namespace

bool readRunLogText(const std::string& text, const char* name, RunLog* log, std::string* error) {
    *log = RunLog();
    CsvCursor cursor;
    cursor.text = &text;
    std::vector<std::string> fields;
    std::size_t count = 0;
    int at[kColumnCount] = {};
    std::string wrong = readHeader(&cursor, &fields, &count, at);
    std::size_t columns = count;
    log->cluster = at[NODE] >= 0;
    LaneIndex lanes;
    std::vector<double> runStarts;
    int line = 1;
    RunLane lane;
    std::vector<int> others;
    while (wrong.empty() && cursor.at < text.size()) {
        line = cursor.line;
        CsvRecordEnd end = readCsvRecord(&cursor, &fields, &count, &wrong);
        if (end == CSV_RECORD_CUT) {
            // The row a running batch is writing: what it has ended so far
            // is drawn without it.
            wrong.clear();
            log->lastLineCut = true;
            break;
        }
        if (end == CSV_RECORD_WRONG) break;
        if (count != columns) {
            wrong = std::to_string(count) + " fields, not " + std::to_string(columns);
            break;
        }
        RunRow row = {};
        double runStart = -1;
        wrong = readRow(fields, at, &row, &lane, &others, &runStart);
        runStarts.push_back(runStart);
        if (!wrong.empty()) break;
        row.lane = laneAt(lane.node, lane.processor, &lanes, log);
        for (int processor : others) row.otherLanes.push_back(laneAt(lane.node, processor, &lanes, log));
        log->rows.push_back(std::move(row));
    }
    if (!wrong.empty()) {
        *error = std::string(name) + ":" + std::to_string(line) + ": " + wrong;
        return false;
    }
    placeLaterRuns(runStarts, log);
    sortLanes(log);
    return true;
}

bool readRunLog(std::FILE* input, const char* name, RunLog* log, std::string* error) {
    std::string text;
    // Off the stack, which a low limit keeps small.
    std::vector<char> buffer(65536);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), input)) > 0) text.append(buffer.data(), got);
    if (std::ferror(input)) {
        *error = std::string(name) + ": could not be read";
        return false;
    }
    return readRunLogText(text, name, log, error);
}

bool readRunLogFile(const char* path, RunLog* log) {
    bool fromInput = std::strcmp(path, "-") == 0;
    std::FILE* input = fromInput ? stdin : std::fopen(path, "rb");
    if (input == nullptr) {
        report::reportFailure(report::streamFailure(std::string("opening the joblog ") + path));
        return false;
    }
    std::string error;
    bool read = readRunLog(input, path, log, &error);
    if (!fromInput) std::fclose(input);
    if (!read) tools::printNamedLines("scheduler-plan", error);
    return read;
}

}  // namespace plan
