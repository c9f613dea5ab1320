// What every program of the project does first, before it reads its command
// line: standard error as a stream that low limits can hold, and one line,
// not a crash, when memory runs out.
#ifndef PLATFORM_PROGRAM_START_H
#define PLATFORM_PROGRAM_START_H

// Gives standard error a buffer of its own, flushed at each line end (every
// message here ends its line, or is flushed where it does not): the C library
// formats each write on an unbuffered stream in a buffer on the stack (8 KB
// a call in glibc), which a low stack limit cannot hold. Makes a memory
// allocation that fails write "PROGRAM: memory exhausted" on standard error
// and end the program with status 1, as any failure it reports; what ends a
// program (the subreaper's exit handler) ends its children too. `program` is
// the program's name, kept as given.
void prepareProgram(const char* program);

// The name given to prepareProgram, for the lines a program writes about
// itself; "" before it.
const char* programName();

#endif
