// A run in the Trace Event format, the JSON that browsers' trace viewers
// and profilers open: one complete event ("ph": "X") a job, a process per
// node (one for scheduler-batch's run) and a thread per processor, named by
// metadata events, times in microseconds from the run's start.
#ifndef PLAN_RUN_TRACE_H
#define PLAN_RUN_TRACE_H

#include <string>

#include "plan/run_log.h"

namespace plan {

// The trace of `log`: each job's event named "job N", with its command, its
// exit status or signal, its reason and how it ended in its arguments; its
// process is its node's (numbered from 1 in the lanes' order) and its thread
// its processor's number.
std::string runTrace(const RunLog& log);

// `text` as a JSON string, quotes included, as validUtf8 makes it.
std::string jsonString(const std::string& text);

}  // namespace plan

#endif
