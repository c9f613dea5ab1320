// Linux alone, for scheduler-cluster's questions to Slurm: a command found
// on PATH, run as a child (tools/child.h) in a process group of its own to
// its end, its output captured within a bound and a deadline, and an
// interrupt taken from a signalfd cutting it short; the group signalled as
// one.
#ifndef TOOLS_CHILD_CAPTURE_H
#define TOOLS_CHILD_CAPTURE_H

#include <cstddef>
#include <string>
#include <vector>

#include "tools/child.h"

namespace tools {

// The most a question may print, standard output and error together: a
// command that prints without end is ended past it, long before its text
// could exhaust memory.
constexpr std::size_t kMaxAnswerBytes = 4u << 20;

// The path of `name` in the first absolute PATH directory that holds a file
// of that name that may be run, or an empty string. Done before any start,
// so that the child only execs.
std::string findOnPath(const char* name);

// Milliseconds of a clock that only moves forward, on which the deadlines
// here are set.
long long nowMs();

// Sends `signal` to the child and, when it is in a process group of its own
// (CHILD_OWN_GROUP), to the whole group (srun's helpers too). The group
// cannot have been taken by another process while the child is unreaped,
// since it is the child's own. Nothing is sent once it is finished.
void signalChild(const Child& child, int signal);

// Reads the interrupt waiting on the signalfd `signals`; returns its signal,
// or 0 when none was there.
int takeInterrupt(int signals);

struct CaptureLimits {
    int signals;    // a signalfd for the interrupts, or -1
    int timeoutMs;  // after this the command is ended and counts as failed
    std::string* err;  // when not null, receives standard error, which otherwise passes through
};

// Runs `command` (the program's path first) to its end, standard input on
// the null device, and gives its standard output in `out` and its exit
// status in `status`. An interrupt on `limits.signals` ends the command at
// once and is given in `interrupt` (0 when none came). Returns the system's
// error of the step that failed (ETIMEDOUT when the command ran too long,
// EFBIG when it printed more than kMaxAnswerBytes; it is then ended), or 0.
// `signal` gets the signal that ended the command by itself, or 0.
int captureOutput(const std::vector<std::string>& command, const CaptureLimits& limits, std::string* out,
                  int* status, int* signal, int* interrupt);

}  // namespace tools

#endif
