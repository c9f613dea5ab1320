// Starting a program whose standard output comes to this process through a
// pipe, so that its lines can be followed as it writes them, and finding a
// program in this program's own directory.
#ifndef TOOLS_PIPED_CHILD_H
#define TOOLS_PIPED_CHILD_H

#include <cstdint>

#include "platform/platform.h"

struct PipedChild {
    std::intptr_t process;  // the child's process id (POSIX) or process handle (Windows)
    std::intptr_t output;   // this process's end of the pipe: a descriptor or a handle
};

// Starts `arguments` (a null-terminated list, the program's path first) with
// its standard output on a pipe whose other end is kept in `child`; standard
// input and error are this process's own. The pipe's end here is not
// inherited by the child or by anything started later. Returns FALSE with the
// error in GetLastError and no child left.
BOOL startPipedChild(const char* const* arguments, PipedChild* child);

// Blocks until some of the child's output has arrived, then stores up to
// `size` bytes of it. `*got` is 0 once the child and everything that shares
// its standard output have closed it. Returns FALSE with the error in
// GetLastError.
BOOL readPipedChild(PipedChild* child, char* buffer, DWORD size, DWORD* got);

// Closes the pipe, waits for the child's end and stores its exit status:
// the exit code, or on POSIX 128 plus the number of the signal that ended it.
// Returns FALSE with the error in GetLastError; the child is released either
// way.
BOOL finishPipedChild(PipedChild* child, int* status);

// Stores in `path` (room for `size` bytes) the path of the program `name`,
// with the system's executable suffix, in the directory of the running
// program. Returns FALSE with the error in GetLastError when that directory
// cannot be found or the path does not fit.
BOOL findProgramBesideSelf(const char* name, char* path, DWORD size);

#endif
