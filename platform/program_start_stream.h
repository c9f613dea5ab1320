// The per-system half of prepareProgram: standard error's buffering.
#ifndef PLATFORM_PROGRAM_START_STREAM_H
#define PLATFORM_PROGRAM_START_STREAM_H

// Buffers standard error by line where the C library formats unbuffered
// writes on the stack; leaves it as it is elsewhere.
void bufferErrorStream();

#endif
