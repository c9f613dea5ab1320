// Finding the program a command line names, and splitting the line into the
// argument vector it runs with.
#ifndef PLATFORM_PROGRAM_LOOKUP_H
#define PLATFORM_PROGRAM_LOOKUP_H

#include <cstddef>

#include "platform/linux/held_launch.h"

namespace posix_platform {

// Splits a command line at blanks and tabs into `launch`'s words and its
// null-terminated argument vector. Quoting is not supported: a line holding a
// double quote is refused rather than split differently from the way Windows
// would split it. Returns 0 or the errno for the failure.
int splitCommandLine(const char* line, HeldLaunch& launch);

// Frees what splitCommandLine allocated for a long line, if anything.
void freeSplitLine(HeldLaunch& launch);

// Finds the program a command line's first word names, into `path`. A name
// with a slash is taken as it stands. A bare name is looked for in the
// scheduler's own directory, then in each absolute directory of PATH. The
// current directory is never searched, neither implicitly nor through an
// empty or relative PATH entry: whoever controls it would otherwise choose
// what runs. Returns 0 or the errno for the failure (ENOENT when nothing was
// found, the first other reason when a candidate exists but cannot run).
int resolveProgram(const char* name, char* path, std::size_t capacity);

}  // namespace posix_platform

#endif
