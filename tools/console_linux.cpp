// The terminal on POSIX: isatty and TIOCGWINSZ on descriptor 2, the ANSI
// sequence that erases a line from the cursor on, and handlers of the
// interrupts (platform/interrupts.h) that blank the status line and then let
// the signal do what it would have done.
#include "tools/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/interrupts.h"

namespace tools {

namespace {

// Carriage return, then erase from the cursor to the end of the line.
const char kBlankLine[] = "\r\033[K";

// Read by the handlers, which may run between any two instructions of the
// program: one atomic write of a length, never a pointer to changing text.
volatile std::sig_atomic_t lineColumns = 0;

// The handler each interrupt had before ours, by signal number.
struct sigaction previous[NSIG];

// Async-signal-safe: write(2), sigaction(2) and raise(3) only. Then the
// signal goes where it went before: to the handler that was there, or, for
// the default action, raised again with that action back; it is blocked
// while this runs, so it ends the process as it would have once this
// returns. An ignored signal stays ignored.
void clearAndPassOn(int signal, siginfo_t* info, void* context) {
    if (lineColumns > 0) {
        ssize_t ignored = write(2, kBlankLine, sizeof kBlankLine - 1);
        (void)ignored;
    }
    const struct sigaction& before = previous[signal];
    if ((before.sa_flags & SA_SIGINFO) != 0) {
        before.sa_sigaction(signal, info, context);
    } else if (before.sa_handler == SIG_DFL) {
        sigaction(signal, &before, nullptr);
        raise(signal);
    } else if (before.sa_handler != SIG_IGN) {
        before.sa_handler(signal);
    }
}

}  // namespace

bool errorStreamIsConsole() {
    const char* terminal = std::getenv("TERM");
    if (terminal == nullptr || *terminal == '\0' || std::strcmp(terminal, "dumb") == 0) return false;
    return isatty(2) != 0;
}

bool outputStreamIsConsole() { return isatty(1) != 0; }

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

int beginLineClearOnInterrupt() {
    struct sigaction action = {};
    action.sa_sigaction = clearAndPassOn;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    posix_platform::addInterrupts(&action.sa_mask);
    posix_platform::InterruptSet interrupts = posix_platform::interruptSignals();
    for (int i = 0; i < interrupts.count; ++i) {
        int signal = interrupts.signals[i];
        if (sigaction(signal, &action, &previous[signal]) != 0) {
            int code = errno;
            for (int j = 0; j < i; ++j) sigaction(interrupts.signals[j], &previous[interrupts.signals[j]], nullptr);
            return code;
        }
    }
    return 0;
}

void setLineToClearOnInterrupt(int columns) { lineColumns = columns; }

// A handler put in place after ours, which ours would not pass the signal
// on to, stays.
void endLineClearOnInterrupt() {
    lineColumns = 0;
    posix_platform::InterruptSet interrupts = posix_platform::interruptSignals();
    for (int i = 0; i < interrupts.count; ++i) {
        int signal = interrupts.signals[i];
        struct sigaction current = {};
        if (sigaction(signal, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == clearAndPassOn) {
            sigaction(signal, &previous[signal], nullptr);
        }
    }
}

int makeStandardOutputBinary() { return 0; }

int passErrorBytesUnchanged(bool) { return 0; }

}  // namespace tools
