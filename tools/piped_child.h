// Starting a program whose standard output comes to this process through a
// pipe, so that its lines can be followed as it writes them, and finding a
// program in this program's own directory.
#ifndef TOOLS_PIPED_CHILD_H
#define TOOLS_PIPED_CHILD_H

#include <cstddef>
#include <cstdint>

namespace tools {

// What a call of this interface that failed reports: the system's error
// code (errno on Linux, GetLastError's on Windows), saved before any
// cleanup, and the name of the system call that failed, as a message names
// it. A code of 0 is no failure. The caller tells it as the tools' one
// failure (report::failureOf(call, code), report/failure.h).
struct ToolError {
    int code;
    const char* call;
};

constexpr ToolError kNoToolError = {0, nullptr};

struct PipedChild {
    std::intptr_t process;  // the child's process id (Linux) or process handle (Windows)
    std::intptr_t output;   // this process's end of the pipe: a descriptor or a handle
};

// Starts `arguments` (a null-terminated list, the program's path first) with
// its standard output on a pipe whose other end is kept in `child`; standard
// input and error are this process's own. The pipe's end here is not
// inherited by the child or by anything started later. A failure leaves no
// child. The start of the child itself is named CreateProcess on both
// systems, as the scheduler names it; the pipe and the rest by their calls.
//
// The child does not outlive this process. On Linux it gets SIGTERM when this
// process dies (SIGKILL where SIGTERM was ignored at this program's start),
// and the interrupts (platform/interrupts.h) sent to this process while the
// child runs are passed on to it, unless ignored at this program's start;
// outside a run they end this process at once. On Windows the child is in a
// job object that ends it when this process's last handle to the job closes,
// however this process ends; a console control event reaches the child
// itself.
ToolError startPipedChild(const char* const* arguments, PipedChild* child);

// Blocks until some of the child's output has arrived, then stores up to
// `size` bytes of it. `*got` is 0 once the child and everything that shares
// its standard output have closed it.
ToolError readPipedChild(PipedChild* child, char* buffer, std::size_t size, std::size_t* got);

// Closes the pipe, waits for the child's end and stores its exit status:
// the exit code, or on Linux 128 plus the number of the signal that ended it;
// and in `interrupt` the first interrupt passed on to the child, or 0. The
// child is released either way.
ToolError finishPipedChild(PipedChild* child, int* status, int* interrupt);

// Ends this process as `interrupt` ends a program that does not catch it: on
// Linux by that signal, on Windows with the status of a console program
// ended by Ctrl-C. Writes and flushes nothing.
[[noreturn]] void endByInterrupt(int interrupt);

// Stores in `path` (room for `size` bytes) the path of the program `name`,
// with the system's executable suffix, in the directory of the running
// program. Fails when that directory cannot be found or the path does not
// fit.
ToolError findProgramBesideSelf(const char* name, char* path, std::size_t size);

}  // namespace tools

#endif
