// The job program: keeps one processor busy for the number of seconds in its
// argument, then ends. Zero, negative or unreadable durations end it at once.
#include <chrono>
#include <cstdio>

#include "core/numbers.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s  SECONDS\n", argc > 0 ? argv[0] : "busyWork_64.exe");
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
