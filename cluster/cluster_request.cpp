/*
 * Turns the command line into a ClusterRequest and builds the usage text. Operands are checked and
 * stored one by one as the option reader hands them back, while the options gather in a
 * ToolOptions. Only after the last operand are the options copied into the request and the whole
 * judged for what may stand together, since options may follow the operands they concern.
 */
#include "cluster/cluster_request.h"

#include <cstring>

#include "core/command_line.h"
#include "core/options.h"
#include "tools/option_table.h"

namespace cluster {

namespace {

// Takes one optional sign and then at least one digit, nothing else: "-5" and "+7" pass, while "",
// "-", "+-3" and "12x" do not. Size is not looked at, so a number too large for 32 bits passes
// too.
bool isWholeNumber(const char* text) {
    const char* digits = text[0] == '-' || text[0] == '+' ? text + 1 : text;
    return digits[0] != '\0' && std::strspn(digits, "0123456789") == std::strlen(digits);
}

// The first operand is the schedule type, every later one a duration.
bool readOperand(const char* text, bool first, ClusterRequest* request, std::string* error) {
    if (first) {
        long long type = 0;
        if (!readNumberIn(text, FIRST_COME_FIRST_SERVE, LONGEST_JOB_FIRST, "SCHEDULE_TYPE", &type, error)) {
            return false;
        }
        // The cast loses nothing, the range check above having let only the schedule types
        // through.
        request->scheduleType = static_cast<std::int32_t>(type);
        return true;
    }
    if (!isWholeNumber(text)) {
        *error = std::string("a duration is a whole number of seconds, not \"") + text + "\"";
        return false;
    }
    request->jobs.push_back(readInt32(text));
    return true;
}

// Takes what the reader read into the request.
void takeOptions(const tools::ToolOptions& read, ClusterRequest* request) {
    using namespace tools;
    request->rerunLost = read.given[OPTION_RERUN_LOST];
    request->noShell = read.given[OPTION_NO_SHELL];
    request->staticShares = read.given[OPTION_STATIC_SHARES];
    request->contain = containArgument(read);
    request->timeout = read.timeout;
    // A number is copied only when its option was given, so that the request's own defaults stand
    // otherwise: no timeout, one processor, no retries.
    if (read.given[OPTION_NODE_TIMEOUT]) request->nodeTimeoutSeconds = read.number[OPTION_NODE_TIMEOUT];
    if (read.given[OPTION_CPUS]) request->cpus = static_cast<int>(read.number[OPTION_CPUS]);
    if (read.given[OPTION_RETRIES]) request->retries = static_cast<int>(read.number[OPTION_RETRIES]);
    request->halt = read.halt;
    // With none of the three given, outputMode stays -1 and the choice is left to the run's
    // set-up. Their order here decides nothing, since wrongCombination refuses two of them
    // together.
    if (read.given[OPTION_GROUP]) request->outputMode = 0;
    if (read.given[OPTION_LINE_BUFFER]) request->outputMode = 1;
    if (read.given[OPTION_UNGROUP]) request->outputMode = 2;
    request->tag = read.given[OPTION_TAG];
    struct Path {
        OptionId id;
        std::string* kept;
    };
    const Path paths[] = {{OPTION_JOBS, &request->jobFile},
                          {OPTION_JOBLOG, &request->joblog},
                          {OPTION_RESUME, &request->resume},
                          {OPTION_RESULTS, &request->resultsFolder}};
    for (const Path& path : paths) {
        if (read.given[path.id]) *path.kept = read.text[path.id];
    }
}

// What --jobs allows and asks for; "" when the request holds together.
std::string wrongCombination(const ClusterRequest& request, bool typeRead, const tools::ToolOptions& read) {
    using namespace tools;
    // Without a type there is no duration either, since the first operand is always read as the
    // type.
    if (!typeRead) return request.jobFile.empty() ? "no SCHEDULE_TYPE and no duration" : "no SCHEDULE_TYPE";
    if (request.jobFile.empty()) {
        // Looks at what was given and not at the values, because "--cpus 1" or "--retries 0"
        // leaves the request just as its defaults have it. --rerun-lost is not in the list, as it
        // serves durations too.
        for (OptionId which : {OPTION_NO_SHELL, OPTION_STATIC_SHARES, OPTION_CONTAIN, OPTION_JOBLOG, OPTION_RESUME,
                               OPTION_TIMEOUT, OPTION_NODE_TIMEOUT, OPTION_RESULTS, OPTION_CPUS, OPTION_RETRIES,
                               OPTION_HALT, OPTION_GROUP, OPTION_LINE_BUFFER, OPTION_UNGROUP, OPTION_TAG}) {
            if (read.given[which]) return std::string(optionRow(which).name) + " is for the commands of --jobs";
        }
        return request.jobs.empty() ? "no duration to run" : "";
    }
    // In "--jobs FILE 1 30" the 1 is the type and the 30 lands here as a duration.
    if (!request.jobs.empty()) return "--jobs takes the jobs from its file: no duration with it";
    // --resume writes the rows to the joblog it reads.
    if (!request.resume.empty() && !request.joblog.empty()) return "--resume appends to its own joblog; no --joblog with it";
    // As scheduler-batch takes them.
    if ((read.given[OPTION_GROUP] ? 1 : 0) + (read.given[OPTION_LINE_BUFFER] ? 1 : 0) +
            (read.given[OPTION_UNGROUP] ? 1 : 0) >
        1) {
        return "one of --group, --line-buffer and --ungroup only";
    }
    // Only an --ungroup actually given clashes; --tag alone passes, and the set-up then groups the
    // output.
    if (request.tag && read.given[OPTION_UNGROUP]) return "--tag needs the output held: not with --ungroup";
    if (!request.resultsFolder.empty() && (read.given[OPTION_GROUP] || read.given[OPTION_LINE_BUFFER] || request.tag)) {
        return "--results writes each job's output to its files: not with --group, --line-buffer or --tag";
    }
    // A halt reaches a node's batch through the share it is fed.
    if (request.staticShares && read.given[OPTION_HALT]) {
        return "--halt is met through the fed shares: not with --static-shares";
    }
    return "";
}

}  // namespace

// The request is reset first, so nothing of an earlier reading remains; after STEP_WRONG it may be
// partly filled and is not to be used.
tools::OptionStep readClusterRequest(int argc, char** argv, ClusterRequest* request, std::string* error) {
    *request = ClusterRequest();
    bool typeRead = false;
    tools::ToolOptions read;
    OptionReader reader = optionReader(argc, argv);
    const char* operand = nullptr;
    for (tools::OptionStep step = tools::readOptions(&reader, tools::clusterTable(), &read, &operand, error);
         step != tools::STEP_END; step = tools::readOptions(&reader, tools::clusterTable(), &read, &operand, error)) {
        // Help, version and a reading error go straight back, before the combination is judged, so
        // --help is answered even beside options that clash.
        if (step != tools::STEP_OPERAND) return step;
        // For "2 30 45" the first pass sets the type to 2, and the later ones add 30 and 45 to the
        // jobs.
        if (!readOperand(operand, !typeRead, request, error)) return tools::STEP_WRONG;
        typeRead = true;
    }
    takeOptions(read, request);
    *error = wrongCombination(*request, typeRead, read);
    return error->empty() ? tools::STEP_END : tools::STEP_WRONG;
}

// The option lines come from the same table the reader uses, but the sentence on what goes on to
// the nodes is written by hand and must be kept in step with it.
std::string clusterUsage(const char* programName) {
    return std::string("usage: ") + programName + "  [--rerun-lost]  SCHEDULE_TYPE  SECONDS...\n" +
           "       " + programName + "  [--rerun-lost]  [OPTIONS]  --jobs FILE  SCHEDULE_TYPE\n" +
           "       " + programName + "  -h | --help | --version\n" + scheduleTypesText() +
           "Runs SECONDS as the scheduler would, or with --jobs FILE's lines with scheduler-batch,\n"
           "over the nodes of a Slurm allocation: run it under salloc, or from an sbatch script.\n"
           "The options but --rerun-lost are for the commands of --jobs; each goes on to every\n"
           "node's batch but --joblog, --resume, --static-shares, --node-timeout and --halt.\n" +
           tools::optionLines(tools::clusterTable());
}

}  // namespace cluster
