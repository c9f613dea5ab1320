// The end of a program whose allocation failed, the same on every system.
#include "platform/program_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/program_start_stream.h"

namespace {

const char* givenName = "";

// Runs where an allocation failed, so it allocates nothing: the line is
// written whole from what is already there.
void endOnExhaustedMemory() {
    std::fflush(stderr);
    const char tail[] = ": memory exhausted\n";
    char line[256];
    std::size_t length = std::strlen(givenName);
    if (length > sizeof line - sizeof tail) length = sizeof line - sizeof tail;
    std::memcpy(line, givenName, length);
    std::memcpy(line + length, tail, sizeof tail);
    std::fwrite(line, 1, length + sizeof tail - 1, stderr);
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace

void prepareProgram(const char* program) {
    bufferErrorStream();
    givenName = program;
    std::set_new_handler(endOnExhaustedMemory);
}

const char* programName() { return givenName; }
