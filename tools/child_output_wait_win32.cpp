// A bounded wait for a child's standard output on Windows. An anonymous pipe
// cannot be waited on, nor read with a timeout, so the wait looks at what is
// in it every few milliseconds: output is seen at most that late. A broken
// pipe (every writer gone) counts as ready: the read then reports the end.
#include "tools/child_output_wait.h"

#include "platform/platform.h"

namespace tools {

namespace {

// The longest an arrival waits to be seen, and so to be passed on.
constexpr DWORD kLookEvery = 5;

}  // namespace

report::Failure waitForChildOutput(Child* child, int milliseconds, bool* ready) {
    HANDLE pipe = reinterpret_cast<HANDLE>(child->output);
    ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(milliseconds < 0 ? 0 : milliseconds);
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            DWORD code = GetLastError();
            if (code != ERROR_BROKEN_PIPE) return report::failureOf("PeekNamedPipe", static_cast<int>(code));
            *ready = true;
            return report::Failure{};
        }
        if (available > 0) {
            *ready = true;
            return report::Failure{};
        }
        ULONGLONG now = GetTickCount64();
        if (now >= until) {
            *ready = false;
            return report::Failure{};
        }
        Sleep(static_cast<DWORD>(until - now < kLookEvery ? until - now : kLookEvery));
    }
}

}  // namespace tools
