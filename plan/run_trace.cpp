/*
 * Builds the whole trace as one string. Lanes are first numbered into processes, then the metadata
 * lines naming processes and threads are written, then the events of the rows, and both passes
 * look up the pid in the same vector, indexed by lane. Joblog text is appended through jsonString,
 * outside appendFormatted, which would cut it at 1 KiB. Metadata lines carry their comma behind
 * them and events carry it in front, so runTrace has to join the two.
 */
#include "plan/run_trace.h"

#include <cmath>
#include <vector>

#include "plan/svg_text.h"

namespace plan {

namespace {

// Rounds to the nearest, as a decimal time multiplied by 1e6 may land just below its whole number,
// which a cast would cut down by one.
long long microseconds(double seconds) { return std::llround(seconds * 1e6); }

const char* endedAs(BarMark mark) {
    return mark == BAR_ENDED_WELL ? "ended well" : mark == BAR_TIMED_OUT ? "timed out" : "failed";
}

// Each lane's process: its node's number, from 1, in the lanes' order.
std::vector<int> processOfLanes(const RunLog& log) {
    std::vector<int> process(log.lanes.size());
    int number = 0;
    for (std::size_t k = 0; k < log.lanes.size(); ++k) {
        // Relies on a node's lanes lying next to each other: nodes a, a, b give 1, 1, 2, while a,
        // b, a would give a second number to a.
        if (k == 0 || log.lanes[k].node != log.lanes[k - 1].node) ++number;
        process[k] = number;
    }
    return process;
}

void appendNames(std::string* out, const RunLog& log, const std::vector<int>& process) {
    for (std::size_t k = 0; k < log.lanes.size(); ++k) {
        const RunLane& lane = log.lanes[k];
        if (k == 0 || process[k] != process[k - 1]) {
            std::string name = log.cluster ? lane.node : std::string("scheduler-batch");
            appendFormatted(out, "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":0,\"args\":{\"name\":",
                            process[k]);
            *out += jsonString(name) + "}},\n";
            appendFormatted(out,
                            "{\"name\":\"process_sort_index\",\"ph\":\"M\",\"pid\":%d,\"tid\":0,\"args\":{"
                            "\"sort_index\":%d}},\n",
                            process[k], process[k]);
        }
        appendFormatted(out,
                        "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%d,\"tid\":%d,\"args\":{\"name\":\"cpu %d\"}},\n",
                        process[k], lane.processor, lane.processor);
    }
}

}  // namespace

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : validUtf8(text)) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters where
        // char is signed.
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            appendFormatted(&out, "\\u%04x", byte);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

namespace {

// One complete event of `row` on the thread of lane `lane`.
void appendEvent(std::string* out, const RunLog& log, const std::vector<int>& process, const RunRow& row, int lane) {
    // Ends of 1.0000004 and 2.0000006 s give 1000000 and 2000001, so a duration of 1000001;
    // rounding the difference would give 1000000 and leave a gap.
    long long start = microseconds(row.start);
    // The duration from the rounded ends, so that a job's event ends
    // where the next one on its processor may begin.
    long long duration = microseconds(row.end) - start;
    appendFormatted(out,
                    "{\"name\":\"job %d\",\"cat\":\"%s\",\"ph\":\"X\",\"ts\":%lld,\"dur\":%lld,\"pid\":%d,"
                    "\"tid\":%d,\"args\":{\"job\":%d,\"command\":",
                    row.job, endedAs(row.mark), start, duration, process[static_cast<std::size_t>(lane)],
                    log.lanes[static_cast<std::size_t>(lane)].processor, row.job);
    *out += jsonString(row.command);
    if (row.exited) {
        appendFormatted(out, ",\"exit_status\":%d", row.exitStatus);
    } else {
        *out += ",\"exit_status\":null";
    }
    if (row.signalled) appendFormatted(out, ",\"signal\":%d", row.signal);
    if (!row.reason.empty()) *out += ",\"reason\":" + jsonString(row.reason);
    if (!row.otherLanes.empty()) *out += ",\"processors\":" + jsonString(row.processors);
    appendFormatted(out, ",\"ended\":\"%s\"}}", endedAs(row.mark));
}

}  // namespace

std::string runTrace(const RunLog& log) {
    std::vector<int> process = processOfLanes(log);
    std::string out = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
    appendNames(&out, log, process);
    bool first = true;
    for (const RunRow& row : log.rows) {
        // A job of several processors is an event on each one's thread.
        for (std::size_t k = 0; k <= row.otherLanes.size(); ++k) {
            if (!first) out += ",\n";
            first = false;
            // Index 0 is the row's own lane, so the others are read one behind: two entries in
            // otherLanes make three events.
            appendEvent(&out, log, process, row, k == 0 ? row.lane : row.otherLanes[k - 1]);
        }
    }
    // With names but no events the text ends in a comma and a newline, so the comma is the last
    // character but one; with no lanes either, a bracket stands there and nothing is erased.
    if (!first) out += "\n";
    // A trailing comma after the names would not be JSON when no row follows.
    if (first && out.size() >= 2 && out[out.size() - 2] == ',') out.erase(out.size() - 2, 1);
    out += "]}\n";
    return out;
}

}  // namespace plan
