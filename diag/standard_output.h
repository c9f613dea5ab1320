// Standard output as the run's report. A line that cannot be written there is
// a failure of the run: the first failed write is reported on standard error,
// once, with the system's text, and nothing more is written there, since a
// report with a line lost would misstate the run. Whatever the output does,
// the jobs still run: they are the work.
#ifndef DIAG_STANDARD_OUTPUT_H
#define DIAG_STANDARD_OUTPUT_H

#include <cstddef>

// Writes as printf does, on standard output.
void printOutput(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Writes `size` bytes of `data` on standard output.
void writeOutput(const char* data, std::size_t size);

// Hands what has been written so far to the system, so that a reader of a
// pipe or a log sees each line as it is written.
void flushOutput();

// Whether a write on standard output has failed.
bool outputFailed();

#endif
