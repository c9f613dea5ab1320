// The interrupts, one set for every program: each signal that a process may
// catch and whose default action ends it. Not among them: the stops (TSTP,
// TTIN, TTOU) and SIGCONT, which the scheduler handles apart; the signals
// whose default is to be ignored (CHLD, URG, WINCH); and the faults that a
// program's own error raises (SEGV, BUS, ILL, FPE, TRAP, SYS, ABRT), after
// which no handler could trust the program's state.
#ifndef PLATFORM_INTERRUPTS_H
#define PLATFORM_INTERRUPTS_H

#include <csignal>

namespace posix_platform {

constexpr int kMaxInterrupts = 64;

struct InterruptSet {
    int count;
    int signals[kMaxInterrupts];
};

// The set, the real-time signals the C library leaves to programs included.
InterruptSet interruptSignals();

// Adds every interrupt to `set`.
void addInterrupts(sigset_t* set);

// Ends this process as `signal` ends a process that does not catch it: by
// its default action, so that whoever started it sees it killed by that
// signal (a shell's status 128 + n); 128 + n as an exit status where the
// signal does not end it. Async-signal-safe; writes and flushes nothing.
[[noreturn]] void endBySignal(int signal);

}  // namespace posix_platform

#endif
