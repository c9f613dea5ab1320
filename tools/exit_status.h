// What a program's end means to whoever started it, as a shell reports it.
#ifndef TOOLS_EXIT_STATUS_H
#define TOOLS_EXIT_STATUS_H

namespace tools {

// The status of a POSIX wait: the exit code of a program that ended, or 128
// plus the number of the signal that ended it.
int exitStatusOf(int waitStatus);

}  // namespace tools

#endif
