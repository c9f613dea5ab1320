// The job program: keeps one processor busy for the number of seconds in its
// argument, then ends. Zero, negative or unreadable durations end it at once.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/numbers.h"
#include "platform/program_start.h"
#include "report/answer.h"

namespace {

// --help: the usage on standard output, status 0; a standard output that
// cannot take it fails the program (status 1) in one line, as every tool of
// the system answers. Only the exact word asks for help: any other argument
// is a duration, as the scheduler gives it.
int showHelp(const char* name) {
    std::string usage = std::string("usage: ") + name +
                        "  SECONDS\n"
                        "Where: SECONDS is how long it keeps one processor busy; 0, a negative number or\n"
                        "       one that is not a number ends it at once\n";
    return report::answerOnOutput(usage) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    prepareProgram("busyWork_64.exe");
    const char* name = argc > 0 ? argv[0] : "busyWork_64.exe";
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return showHelp(name);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s  SECONDS\n", name);
        return 2;
    }
    std::int32_t seconds = readInt32(argv[1]);
    if (seconds <= 0) return 0;

    // Reading the clock is the work: it cannot be optimised away, and each
    // read is cheap enough that the loop ends within microseconds of the
    // deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
    }
    return 0;
}
