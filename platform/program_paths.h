// Where programs are found: the running program's own folder, where the
// scheduler looks for the job program first and the tools look for the
// scheduler, and the absolute directories of PATH. One reading of each for
// every program of the project.
#ifndef PLATFORM_PROGRAM_PATHS_H
#define PLATFORM_PROGRAM_PATHS_H

#include <cstddef>

#include "platform/platform.h"

// The folder that holds the running program's file, with a trailing
// separator, read once and kept. Null, with the error in GetLastError, when
// the system cannot tell it.
const char* ownDirectory();

// The directories of a PATH value, taken one at a time, front to back (on
// POSIX, where the job program is looked for along PATH).
struct PathWalk {
    const char* rest;  // what is left of the value; null at its end
};

// Starts a walk over `value` (the value of PATH; null for none).
PathWalk walkPath(const char* value);

// Stores the next absolute directory of the walk (not null-terminated: its
// first `*length` bytes) and returns true, or false at the end. Empty and
// relative entries are passed over: they name the current directory, whose
// owner would then choose what runs.
bool nextPathDirectory(PathWalk* walk, const char** directory, std::size_t* length);

#endif
