/*
 * Builds the CSV text in memory: a header record, then one record per job for each policy. planCsv
 * first maps each duration to its places in the listed order; appendPolicy then walks a policy's
 * jobs and planned slots side by side and draws on those places. The header and the rows both go
 * through appendCsvRecord, so quoting and line ends are settled in one place.
 */
#include "plan/plan_csv.h"

#include <cstdio>
#include <iterator>
#include <map>

#include "core/command_line.h"
#include "platform/platform.h"

namespace plan {

namespace {

const char* const kHeader[] = {"policy", "position", "duration_s", "mask", "start_s", "end_s", "measured_start_s"};

std::string quotedWhereNeeded(const std::string& field) {
    if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        // The field a"b comes out as "a""b", so a reader can tell an inner quote from the closing
        // one.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string number(const char* format, long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// As the launch lines print a mask: 0x0001.
std::string maskText(std::int32_t mask) {
    char text[16];
    // The precision pads to four digits and # adds the prefix, so mask 16 gives 0x0010. A zero
    // would get no prefix and be filled with blanks to six characters.
    std::snprintf(text, sizeof text, "%#6.4x", static_cast<unsigned>(mask));
    return text;
}

// positions[d] lists, ascending, the places (from 1) of duration d in the
// list; each policy's rows take them in turn.
std::map<std::int32_t, std::vector<int>> positionsOf(const std::int32_t* listed, std::size_t count) {
    std::map<std::int32_t, std::vector<int>> positions;
    // Going through the list in order keeps each vector ascending: for 5 3 5, duration 5 has
    // places 1 and 3, and duration 3 has place 2.
    for (std::size_t i = 0; i < count; ++i) positions[listed[i]].push_back(static_cast<int>(i + 1));
    return positions;
}

void appendPolicy(std::string* out, const PolicyPlan& policy, const std::map<std::int32_t, std::vector<int>>& positions,
                  const std::int32_t* slotMasks, const MeasuredRun* measured) {
    // Counts the places used up per duration. It starts afresh for each policy, so two jobs of
    // equal duration get the same two places under every policy.
    std::map<std::int32_t, std::size_t> taken;
    const std::string name = scheduleTypeName(policy.scheduleType);
    for (std::size_t i = 0; i < policy.jobs.size(); ++i) {
        std::int32_t seconds = static_cast<std::int32_t>(policy.jobs[i]);  // the job program's, 32-bit
        const PlannedJob& job = policy.plan[i];
        // Stays empty, which leaves the last field blank, for a policy that was not run, a job
        // past the last launch or a launch of another duration.
        std::string measuredStart;
        // Launch i is job i of the dispatch order, as long as the scheduler
        // launched the job that the plan has there.
        if (measured != nullptr && measured->scheduleType == policy.scheduleType && i < measured->launches.size() &&
            measured->launches[i].seconds == seconds) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", measured->launches[i].at);
            measuredStart = text;
        }
        // The policy's jobs must be a reordering of the listed ones: at() throws for an unlisted
        // duration, and the count must stay below the number of its places.
        appendCsvRecord(out, {name, std::to_string(positions.at(seconds)[taken[seconds]++]), std::to_string(seconds),
                              maskText(slotMasks[job.slot]),
                              number("%lld", static_cast<long long>(job.start)),
                              number("%lld", static_cast<long long>(job.end)), measuredStart});
    }
}

}  // namespace

void appendCsvRecord(std::string* out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) *out += ',';
        *out += quotedWhereNeeded(fields[i]);
    }
    *out += TEXT_LINE_END;
}

std::string planCsv(const PolicyPlan* plans, const std::int32_t* listed, const std::int32_t* slotMasks,
                    const MeasuredRun* measured) {
    std::string out;
    appendCsvRecord(&out, std::vector<std::string>(std::begin(kHeader), std::end(kHeader)));
    std::map<std::int32_t, std::vector<int>> positions = positionsOf(listed, plans[0].jobs.size());
    for (int type = 0; type < kPolicyCount; ++type) appendPolicy(&out, plans[type], positions, slotMasks, measured);
    return out;
}

}  // namespace plan
