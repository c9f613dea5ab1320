// glibc formats a write on an unbuffered stream in a buffer of BUFSIZ on the
// stack; a buffer of the stream's own, given before its first write, keeps
// that off the stack. A line end flushes it, as every message here has.
#include "platform/program_start_stream.h"

#include <cstdio>

void bufferErrorStream() {
    static char buffer[BUFSIZ];
    std::setvbuf(stderr, buffer, _IOLBF, sizeof buffer);
}
