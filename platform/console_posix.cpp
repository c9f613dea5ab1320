// The terminal on POSIX: isatty and TIOCGWINSZ on descriptor 2, the ANSI
// sequence that erases a line from the cursor on, and handlers of SIGINT and
// SIGTERM that blank the status line and then let the signal do what it
// would have done.
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Carriage return, then erase from the cursor to the end of the line.
const char kBlankLine[] = "\r\033[K";

// Read by the handlers, which may run between any two instructions of the
// program: one atomic write of a length, never a pointer to changing text.
volatile std::sig_atomic_t lineColumns = 0;

constexpr int kInterrupts[] = {SIGINT, SIGTERM};
struct sigaction previous[2];

// Async-signal-safe: write(2) and raise(3) only. SA_RESETHAND has already
// put the signal's default action back, and the signal is blocked while
// this runs, so the raise ends the process as the signal would have once
// the handler returns.
void clearAndPassOn(int signal) {
    if (lineColumns > 0) {
        ssize_t ignored = write(2, kBlankLine, sizeof kBlankLine - 1);
        (void)ignored;
    }
    raise(signal);
}

}  // namespace

BOOL errorStreamIsConsole() {
    const char* terminal = std::getenv("TERM");
    if (terminal == nullptr || *terminal == '\0' || std::strcmp(terminal, "dumb") == 0) return FALSE;
    return isatty(2) ? TRUE : FALSE;
}

void blankErrorStreamLine(int columns) {
    (void)columns;
    std::fputs(kBlankLine, stderr);
    std::fflush(stderr);
}

int errorStreamColumns() {
    struct winsize size = {};
    if (ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

BOOL beginLineClearOnInterrupt() {
    struct sigaction action = {};
    action.sa_handler = clearAndPassOn;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    for (int signal : kInterrupts) sigaddset(&action.sa_mask, signal);
    for (int i = 0; i < 2; ++i) {
        if (sigaction(kInterrupts[i], &action, &previous[i]) != 0) {
            int code = errno;
            for (int j = 0; j < i; ++j) sigaction(kInterrupts[j], &previous[j], nullptr);
            SetLastError(static_cast<DWORD>(code));
            return FALSE;
        }
    }
    return TRUE;
}

void setLineToClearOnInterrupt(int columns) { lineColumns = columns; }

void endLineClearOnInterrupt() {
    for (int i = 0; i < 2; ++i) sigaction(kInterrupts[i], &previous[i], nullptr);
    lineColumns = 0;
}

BOOL makeStandardOutputBinary() { return TRUE; }
