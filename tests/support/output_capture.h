// What a piece of code writes on standard output or standard error, caught
// for a test: the stream's descriptor goes to a file of its own until the
// capture ends, and the file is read back in text mode, so that a line end
// reads as "\n" on every system (a doubled CR on Windows would still show).
#ifndef SUPPORT_OUTPUT_CAPTURE_H
#define SUPPORT_OUTPUT_CAPTURE_H

#include <cstdio>
#include <string>

struct OutputCapture {
    std::FILE* stream;  // stdout or stderr
    int saved;          // a copy of the stream's descriptor as it was, or -1
    std::string path;   // the file that takes what is written meanwhile
};

// Starts catching what is written on `stream`, flushed first. A capture
// that could not start fails the test and catches nothing.
OutputCapture beginCapture(std::FILE* stream);

// Ends the capture, puts the stream back and returns what was written.
std::string endCapture(OutputCapture* capture);

#endif
