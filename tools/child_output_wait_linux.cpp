// A bounded wait for a child's standard output on Linux: poll on the pipe's
// read end. The end of the pipe (POLLHUP) and an error on it count as ready:
// the read then tells which it is.
#include "tools/child_output_wait.h"

#include <cerrno>
#include <chrono>
#include <poll.h>

namespace tools {

report::Failure waitForChildOutput(Child* child, int milliseconds, bool* ready) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left < 0) left = 0;
        struct pollfd entry = {static_cast<int>(child->output), POLLIN, 0};
        int count = poll(&entry, 1, static_cast<int>(left));
        if (count >= 0) {
            *ready = count > 0;
            return report::Failure{};
        }
        // A signal that this process survives cuts the wait short; the
        // rest of it is still due.
        if (errno != EINTR) return report::failureOf("poll", errno);
    }
}

}  // namespace tools
