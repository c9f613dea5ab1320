// Standard output as the run's report. A line that cannot be written there is
// a failure of the run: the first failed write is reported on standard error,
// once, as a failed WriteFile with the system's text, and nothing more is
// written there (platform/output_failure.h). Whatever the output does, the
// jobs still run: they are the work.
//
// Each call takes the stream it writes on, so that a program can send its
// report for people elsewhere (scheduler-plan sends it to standard error when
// standard output carries data). Only standard output's failures are
// tracked: a failure of standard error has nowhere to be told.
#ifndef REPORT_STANDARD_OUTPUT_H
#define REPORT_STANDARD_OUTPUT_H

#include <cstddef>
#include <cstdio>

// Writes as fprintf does, on `stream`.
void printOutput(std::FILE* stream, const char* format, ...);

// Writes `size` bytes of `data` on `stream`.
void writeOutput(std::FILE* stream, const char* data, std::size_t size);

// Hands what has been written on `stream` so far to the system, so that a
// reader of a pipe or a log sees each line as it is written.
void flushOutput(std::FILE* stream);

// Whether a write on standard output has failed.
bool outputFailed();

#endif
