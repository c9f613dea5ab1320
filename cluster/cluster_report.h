// How scheduler-cluster says that something failed: one line on standard
// error, with the program's name in front.
#ifndef CLUSTER_CLUSTER_REPORT_H
#define CLUSTER_CLUSTER_REPORT_H

namespace cluster {

// Reports the failure of `operation` with `error` (errno) in the tools' one
// line (report/failure.h): "scheduler-cluster: <operation> failed: <text>".
void reportFailure(const char* operation, int error);

// Says in one line on standard error how a question to `command` failed
// (`error` and `signal` as tools::captureOutput gave them), and returns
// true; false when it did not fail.
bool reportCaptureFailure(const char* command, int error, int signal);

}  // namespace cluster

#endif
