#include "cluster/cluster_request.h"

#include <cstring>

#include "core/command_line.h"
#include "core/job_file.h"
#include "core/options.h"

namespace cluster {

namespace {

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

enum OptionName {
    RERUN_LOST,
    NO_SHELL,
    STATIC_SHARES,
    CONTAIN,
    JOBS,
    JOBLOG,
    RESUME,
    TIMEOUT,
    NODE_TIMEOUT,
    RESULTS,
    CPUS,
    RETRIES,
    HALT,
    GROUP,
    LINE_BUFFER,
    UNGROUP,
    TAG,
    OPTION_COUNT
};

const char* const kOptionNames[OPTION_COUNT] = {"--rerun-lost", "--no-shell", "--static-shares", "--contain",
                                                "--jobs",       "--joblog",   "--resume",        "--timeout",
                                                "--node-timeout", "--results",   "--cpus",
                                                "--retries",      "--halt",    "--group",         "--line-buffer",
                                                "--ungroup",      "--tag"};

// Reads one option, known by name, into *request.
bool readOption(OptionReader* reader, const Argument& argument, bool* seen, ClusterRequest* request,
                std::string* error) {
    int which = findOption(argument, kOptionNames, OPTION_COUNT, seen, error);
    if (which < 0) return false;
    if (which == CONTAIN) {
        // Its value only after "=", as scheduler-batch reads it.
        std::string value = argument.value == nullptr ? "" : argument.value;
        if (!value.empty() && value != "required" && value != "preferred") {
            *error = "--contain takes required or preferred, not \"" + value + "\"";
            return false;
        }
        request->contain = value.empty() ? "--contain" : "--contain=" + value;
        return true;
    }
    if (which == GROUP || which == LINE_BUFFER || which == UNGROUP || which == TAG) {
        if (hasUnwantedValue(argument, error)) return false;
        if (which == TAG) {
            request->tag = true;
        } else {
            request->outputMode = which == GROUP ? 0 : which == LINE_BUFFER ? 1 : 2;
        }
        return true;
    }
    if (which == RERUN_LOST || which == NO_SHELL || which == STATIC_SHARES) {
        if (hasUnwantedValue(argument, error)) return false;
        *(which == RERUN_LOST ? &request->rerunLost : which == NO_SHELL ? &request->noShell : &request->staticShares) =
            true;
        return true;
    }
    const char* value = optionValue(reader, argument, error);
    if (value == nullptr) return false;
    if (which == TIMEOUT) {
        // As scheduler-batch takes it: seconds once and a percentage once.
        seen[TIMEOUT] = false;
        return readTimeoutValue(value, &request->timeout, error);
    }
    if (which == NODE_TIMEOUT) {
        return readNumberIn(value, 1, 999999999, "--node-timeout", &request->nodeTimeoutSeconds, error);
    }
    if (which == CPUS) {
        long long cpus = 0;
        if (!readNumberIn(value, 1, kMaxJobCpus, "--cpus", &cpus, error)) return false;
        request->cpus = static_cast<int>(cpus);
        return true;
    }
    if (which == HALT) return readHaltRule(value, &request->halt, error);
    if (which == RETRIES) {
        // As scheduler-batch takes it.
        long long retries = 0;
        if (!readNumberIn(value, 0, 1000, "--retries", &retries, error)) return false;
        request->retries = static_cast<int>(retries);
        return true;
    }
    if (*value == '\0') {
        *error = argument.name + " needs a value, not an empty one";
        return false;
    }
    std::string* path = which == JOBS ? &request->jobFile : which == JOBLOG ? &request->joblog
                        : which == RESUME ? &request->resume : &request->resultsFolder;
    *path = value;
    return true;
}

// What --jobs allows and asks for; "" when the request holds together.
std::string wrongCombination(const ClusterRequest& request, bool typeRead, const bool* seen) {
    if (!typeRead) return request.jobFile.empty() ? "no SCHEDULE_TYPE and no duration" : "no SCHEDULE_TYPE";
    if (request.jobFile.empty()) {
        for (int which :
             {NO_SHELL, STATIC_SHARES, CONTAIN, JOBLOG, RESUME, TIMEOUT, NODE_TIMEOUT, RESULTS, CPUS, RETRIES, HALT,
              GROUP, LINE_BUFFER, UNGROUP, TAG}) {
            if (seen[which]) return std::string(kOptionNames[which]) + " is for the commands of --jobs";
        }
        return request.jobs.empty() ? "no duration to run" : "";
    }
    if (!request.jobs.empty()) return "--jobs takes the jobs from its file: no duration with it";
    // --resume writes the rows to the joblog it reads.
    if (!request.resume.empty() && !request.joblog.empty()) return "--resume appends to its own joblog; no --joblog with it";
    // As scheduler-batch takes them.
    if ((seen[GROUP] ? 1 : 0) + (seen[LINE_BUFFER] ? 1 : 0) + (seen[UNGROUP] ? 1 : 0) > 1) {
        return "one of --group, --line-buffer and --ungroup only";
    }
    if (request.tag && seen[UNGROUP]) return "--tag needs the output held: not with --ungroup";
    if (!request.resultsFolder.empty() && (seen[GROUP] || seen[LINE_BUFFER] || request.tag)) {
        return "--results writes each job's output to its files: not with --group, --line-buffer or --tag";
    }
    // A halt reaches a node's batch through the share it is fed.
    if (request.staticShares && seen[HALT]) return "--halt is met through the fed shares: not with --static-shares";
    return "";
}

}  // namespace

ClusterRequestResult readClusterRequest(int argc, char** argv, ClusterRequest* request, std::string* error) {
    *request = ClusterRequest();
    bool typeRead = false;
    bool seen[OPTION_COUNT] = {};
    OptionReader reader = optionReader(argc, argv);
    for (Argument argument = nextArgument(&reader); argument.kind != ARGUMENT_END; argument = nextArgument(&reader)) {
        if (argument.kind == ARGUMENT_OPERAND) {
            if (!readOperand(argument.value, !typeRead, request, error)) return CLUSTER_REQUEST_WRONG;
            typeRead = true;
        } else if (argument.name == "--help" || argument.name == "-h") {
            return CLUSTER_REQUEST_HELP;
        } else if (argument.name == "--version") {
            return CLUSTER_REQUEST_VERSION;
        } else if (!readOption(&reader, argument, seen, request, error)) {
            return CLUSTER_REQUEST_WRONG;
        }
    }
    *error = wrongCombination(*request, typeRead, seen);
    return error->empty() ? CLUSTER_REQUEST_READ : CLUSTER_REQUEST_WRONG;
}

std::string clusterUsage(const char* programName) {
    return std::string("usage: ") + programName + "  [--rerun-lost]  SCHEDULE_TYPE  SECONDS...\n" +
           "       " + programName + "  [--rerun-lost]  [OPTIONS]  --jobs FILE  SCHEDULE_TYPE\n" +
           scheduleTypesText() +
           "       --rerun-lost runs once more, on the nodes still up, the jobs a failed node lost\n"
           "       --jobs FILE runs FILE's lines (ESTIMATE COMMAND, - for standard input) with\n"
           "         scheduler-batch on each node; its OPTIONS:\n"
           "         --joblog FILE      a CSV row for each job as it ends, with its node\n"
           "         --resume JOBLOG    run only the jobs without a row of status 0 in JOBLOG,\n"
           "                            and append their rows to it\n"
           "         --static-shares    give each node its whole share at the start, not its\n"
           "                            jobs as its processors fall free\n"
           "         --node-timeout SECONDS\n"
           "                            a node whose batch tells nothing for SECONDS while it\n"
           "                            runs a job is lost: its jobs go to the nodes still up\n"
           "         --halt now|soon,fail|success=N[%]\n"
           "                            after N of the run's jobs failed (or succeeded), start\n"
           "                            no more; with now, end the running ones\n"
           "         --cpus K           give each job K processors of one node (a line's\n"
           "                            ESTIMATExK gives its own)\n"
           "         --group, --line-buffer, --ungroup\n"
           "                            each job's output whole when it ends, whole lines as\n"
           "                            they come, or as the node relays it; --group is the\n"
           "                            default where standard output is a terminal\n"
           "         --tag              each line of a job's output headed by its number\n"
           "         --no-shell, --timeout SECONDS|P%, --contain[=required], --results DIR,\n"
           "         --retries N        as scheduler-batch takes them, on each node\n"
           "       --help shows this text, --version the version\n"
           "       Run it inside a Slurm allocation: under salloc, or from an sbatch script.\n";
}

}  // namespace cluster
