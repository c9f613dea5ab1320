// The one way the tools start a program and follow it: scheduler-plan's
// scheduler and batch, and scheduler-cluster's Slurm commands. A child's
// standard output, and on request its standard error, come to this process
// through pipes, so that its lines can be followed as it writes them; what
// binds it to this process, and how interrupts reach it, is chosen at its
// start. Finding a program in this program's own directory belongs here too.
#ifndef TOOLS_CHILD_H
#define TOOLS_CHILD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "report/failure.h"

namespace tools {


// Where the child's standard input comes from.
enum ChildInput {
    CHILD_INPUT_OWN,    // this process's own
    CHILD_INPUT_NULL,   // the null device: the child reads its end at once
    CHILD_INPUT_GIVEN,  // ChildStart::inputFrom, which stays open here
};

// How the child is bound to this process, and how an interrupt reaches it.
enum ChildBinding {
    // In this process's group. On Linux it gets SIGTERM when this process
    // dies (SIGKILL where SIGTERM was ignored at this program's start), and
    // the interrupts (platform/interrupts.h) sent to this process while the
    // child runs are passed on to it, unless ignored at this program's
    // start; outside a run they end this process at once. One such child
    // runs at a time. On Windows the child is in a job object that ends it
    // when this process's last handle to the job closes, however this
    // process ends; a console control event reaches the child itself.
    CHILD_RELAYED,
    // Linux only. In a process group of its own, which a terminal's Ctrl-C
    // does not reach: this process passes an interrupt on itself
    // (tools/child_capture.h). It gets SIGINT when this process dies. The
    // signals blocked here are open in the child.
    CHILD_OWN_GROUP,
};

struct ChildStart {
    const char* const* arguments = nullptr;  // null-terminated, the program's path (found already) first; not empty
    ChildInput input = CHILD_INPUT_OWN;
    std::intptr_t inputFrom = -1;  // for CHILD_INPUT_GIVEN: a descriptor or a handle
    bool errorPiped = false;       // standard error on a pipe of its own, else this process's (Linux only)
    ChildBinding binding = CHILD_RELAYED;
};

// A child's end of the pipes that is closed, or was never made.
constexpr std::intptr_t kNoEnd = -1;

struct Child {
    std::intptr_t process = 0;  // its process id (Linux) or handle (Windows); 0 once finished or never started
    std::intptr_t output = kNoEnd;  // this process's end of its standard output's pipe: a descriptor or a handle
    std::intptr_t error = kNoEnd;   // of its standard error's, when piped
    bool grouped = false;           // in a process group of its own (CHILD_OWN_GROUP)
    int endSignal = 0;              // once finished: the signal that ended it (Linux), or 0 when it exited
};

enum ChildStream { CHILD_OUTPUT, CHILD_ERROR };

// A call here that fails gives the system's error code (errno on Linux,
// GetLastError's on Windows), saved before any cleanup, with the name of
// the system call that failed as what failed (report/failure.h).

// Starts the child `start` describes. The pipes' ends here, and every other
// descriptor or handle made on the way, are inherited neither by the child
// nor by anything started later. Returns once the child's exec has
// succeeded, or the failure of the step that failed, the exec's own
// included; a failure leaves no child. The start of the child itself is
// named CreateProcess on both systems, as the scheduler names it; the pipes
// and the rest by their calls. What a system does not offer (see above)
// fails as not supported, and starts nothing.
report::Failure startChild(const ChildStart& start, Child* child);

// The pointers to `words`, null-terminated, as ChildStart::arguments takes
// them; valid while `words` is unchanged.
inline std::vector<const char*> argumentsOf(const std::vector<std::string>& words) {
    std::vector<const char*> pointers;
    for (const std::string& word : words) pointers.push_back(word.c_str());
    pointers.push_back(nullptr);
    return pointers;
}

// Blocks until some of the child's `stream` has arrived, then stores up to
// `size` bytes of it. `*got` is 0 once the child and everything that shares
// that stream have closed it.
report::Failure readChild(Child* child, ChildStream stream, char* buffer, std::size_t size, std::size_t* got);

// Closes this process's end of the child's `stream`, once it has ended or
// is no longer read; the child then writes to it in vain.
void closeChildStream(Child* child, ChildStream stream);

// Closes the pipes, waits for the child's end and stores its exit status:
// the exit code, or on Linux 128 plus the number of the signal that ended
// it; and in `interrupt`, unless it is null, the first interrupt passed on
// to a relayed child, or 0. The child is released either way; `status` is
// left as it was when the wait failed.
report::Failure finishChild(Child* child, int* status, int* interrupt);

// Ends this process as `interrupt` ends a program that does not catch it: on
// Linux by that signal, on Windows with the status of a console program
// ended by Ctrl-C. Writes and flushes nothing.
[[noreturn]] void endByInterrupt(int interrupt);

// Stores in `path` (room for `size` bytes) the path of the program `name`,
// with the system's executable suffix, in the directory of the running
// program. Fails when that directory cannot be found or the path does not
// fit.
report::Failure findProgramBesideSelf(const char* name, char* path, std::size_t size);

}  // namespace tools

#endif
