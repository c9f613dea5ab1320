// Finding the program a command line names, and splitting the line into the
// argument vector it runs with.
#ifndef PLATFORM_PROGRAM_LOOKUP_H
#define PLATFORM_PROGRAM_LOOKUP_H

#include <cstddef>

#include "platform/linux/held_launch.h"

namespace posix_platform {

// Splits a command line into `launch`'s words and its null-terminated
// argument vector as Windows' C runtime splits it: at blanks and tabs outside
// double quotes, with a backslash escaping a quote (core/command_quoting.h
// writes lines this way). Returns 0 or the errno for the failure.
int splitCommandLine(const char* line, HeldLaunch& launch);

// Frees what splitCommandLine allocated for a long line, and the copy of an
// environment block the create was given, if anything.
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
