// Starting the Slurm commands that scheduler-cluster runs, as children with
// their output on pipes, and reporting what fails on the way.
#ifndef CLUSTER_CHILD_H
#define CLUSTER_CHILD_H

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace cluster {

struct Child {
    pid_t pid;   // -1 once reaped, or when it never started
    int outFd;   // read end of its standard output, -1 once at its end
    int errFd;   // read end of its standard error, -1 once at its end
    int endSignal = 0;  // once reaped: the signal that ended it, or 0 when it exited
};

// The most a question to Slurm may print, standard output and error
// together: a command that prints without end is ended past it, long before
// its text could exhaust memory.
constexpr std::size_t kMaxAnswerBytes = 4u << 20;

// Reports the failure of `operation` with `error` (errno) in the tools' one
// line (report/failure.h): "scheduler-cluster: <operation> failed: <text>".
void reportFailure(const char* operation, int error);

// The path of `name` in the first absolute PATH directory that holds a file
// of that name that may be run, or an empty string. Done before any fork, so
// that the child only execs.
std::string findOnPath(const char* name);

// Starts `path` with `arguments` (argv[0] first), standard input on `input`
// (kept open here) or, when it is -1, on /dev/null, standard output and error on pipes of their own. The child is
// in a process group of its own, so that a terminal's Ctrl-C reaches only
// this program, which passes it on; it gets SIGINT should this program die
// first. The signals blocked here are unblocked in the child. Returns 0 once
// the child's exec has succeeded, or the error of the step that failed, the
// exec's own included (the child then reaped).
int startChild(const std::string& path, const std::vector<std::string>& arguments, Child* child, int input = -1);

// Waits for a child whose pipes have ended; returns its exit status, or 128
// plus the signal that ended it, which `endSignal` then holds.
int reapChild(Child* child);

// Sends `signal` to the child's process group (srun's helpers too). The
// group cannot have been taken by another process while the child is
// unreaped, since it is the child's own.
void signalChild(const Child& child, int signal);

// Milliseconds of a clock that only moves forward.
long long nowMs();

// Reads the interrupt waiting on the signalfd `signals`; returns its signal,
// or 0 when none was there.
int takeInterrupt(int signals);

struct CaptureLimits {
    int signals;    // a signalfd for the interrupts, or -1
    int timeoutMs;  // after this the command is ended and counts as failed
    std::string* err;  // when not null, receives standard error, which otherwise passes through
};

// Runs `path` with `arguments` to its end and gives its standard output in
// `out` and its exit status in `status`. Its standard error passes through.
// An interrupt on `limits.signals` ends the command at once and is given in
// `interrupt` (0 when none came). Returns the error of the step that failed
// (ETIMEDOUT when the command ran too long, EFBIG when it printed more than
// kMaxAnswerBytes; it is then ended), or 0. `signal` gets the signal that
// ended the command by itself, or 0.
int captureOutput(const std::string& path, const std::vector<std::string>& arguments, const CaptureLimits& limits,
                  std::string* out, int* status, int* signal, int* interrupt);

// Says in one line on standard error how a question to `command` failed
// (`error` and `signal` as captureOutput gave them), and returns true; false
// when it did not fail.
bool reportCaptureFailure(const char* command, int error, int signal);

}  // namespace cluster

#endif
