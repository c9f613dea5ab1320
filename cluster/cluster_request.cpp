#include "cluster/cluster_request.h"

#include <cstring>

#include "core/command_line.h"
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

}  // namespace

ClusterRequestResult readClusterRequest(int argc, char** argv, ClusterRequest* request, std::string* error) {
    *request = ClusterRequest();
    bool typeRead = false;
    OptionReader reader = optionReader(argc, argv);
    for (Argument argument = nextArgument(&reader); argument.kind != ARGUMENT_END; argument = nextArgument(&reader)) {
        if (argument.kind == ARGUMENT_OPERAND) {
            if (!readOperand(argument.value, !typeRead, request, error)) return CLUSTER_REQUEST_WRONG;
            typeRead = true;
        } else if (argument.name == "--help" || argument.name == "-h") {
            return CLUSTER_REQUEST_HELP;
        } else if (argument.name == "--version") {
            return CLUSTER_REQUEST_VERSION;
        } else {
            // The option's one flag is also its "seen" mark: given, it is set.
            static const char* const kNames[] = {"--rerun-lost"};
            if (findOption(argument, kNames, 1, &request->rerunLost, error) < 0) return CLUSTER_REQUEST_WRONG;
            if (hasUnwantedValue(argument, error)) return CLUSTER_REQUEST_WRONG;
        }
    }
    if (!typeRead) {
        *error = "no SCHEDULE_TYPE and no duration";
        return CLUSTER_REQUEST_WRONG;
    }
    if (request->jobs.empty()) {
        *error = "no duration to run";
        return CLUSTER_REQUEST_WRONG;
    }
    return CLUSTER_REQUEST_READ;
}

std::string clusterUsage(const char* programName) {
    return std::string("usage: ") + programName + "  [--rerun-lost]  SCHEDULE_TYPE  SECONDS...\n" +
           scheduleTypesText() +
           "       --rerun-lost runs once more, on the nodes still up, the jobs a failed node lost\n"
           "       --help shows this text, --version the version\n"
           "       Run it inside a Slurm allocation: under salloc, or from an sbatch script.\n";
}

}  // namespace cluster
