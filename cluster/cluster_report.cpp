/*
 * Puts failures into one line on standard error, either through the tools' common wording or, for
 * a question to Slurm, in words of its own.
 */
#include "cluster/cluster_report.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "report/failure.h"
#include "tools/child_capture.h"

namespace cluster {

void reportFailure(const char* operation, int error) { report::reportFailure(report::failureOf(operation, error)); }

bool reportCaptureFailure(const char* command, int error, int signal) {
    // Taken before the other errors, since the system's text for EFBIG speaks of a file too large,
    // which would mislead about a command's output.
    if (error == EFBIG) {
        std::fprintf(stderr, "scheduler-cluster: %s printed more than %zu MB for one question, so it was ended\n",
                     command, tools::kMaxAnswerBytes >> 20);
    } else if (error != 0) {
        std::string what = std::string("running ") + command;
        reportFailure(what.c_str(), error);
        return true;
    } else if (signal != 0) {
        std::fprintf(stderr, "scheduler-cluster: %s ended by signal %d\n", command, signal);
    } else {
        return false;
    }
    std::fflush(stderr);
    return true;
}

}  // namespace cluster
