// The line the dispatcher writes for each job it starts, and its reading back
// by the tools that follow a run: one definition for both.
#ifndef CORE_LAUNCH_LINE_H
#define CORE_LAUNCH_LINE_H

#include <cstddef>
#include <cstdint>

// Room for any launch line, its line end and the terminating null.
constexpr std::size_t kLaunchLineSize = 64;

// Writes the launch line of a job of `seconds` started on the processor of
// `mask`, with its line end, into `line` (room for kLaunchLineSize bytes);
// returns its length.
int formatLaunchLine(char* line, std::int32_t seconds, std::int32_t mask);

// Reads one line without its line end; true, with the job's duration and the
// processor's mask, only when it is exactly a launch line.
bool readLaunchLine(const char* line, std::int32_t* seconds, std::int32_t* mask);

#endif
