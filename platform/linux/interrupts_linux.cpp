// The interrupt set on Linux, and the end by a signal.
#include "platform/interrupts.h"

#include <unistd.h>

namespace posix_platform {

namespace {

const int kNamedInterrupts[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                                SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

}  // namespace

InterruptSet interruptSignals() {
    InterruptSet set = {};
    for (int signal : kNamedInterrupts) set.signals[set.count++] = signal;
    // The C library fixes this range at run time; when the array is full, the highest signals are
    // left out.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX && set.count < kMaxInterrupts; ++signal) {
        set.signals[set.count++] = signal;
    }
    return set;
}

// Adds to what the set already holds, so the caller must initialise it first.
void addInterrupts(sigset_t* set) {
    InterruptSet interrupts = interruptSignals();
    for (int i = 0; i < interrupts.count; ++i) sigaddset(set, interrupts.signals[i]);
}

void endBySignal(int signal) {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // A blocked signal would stay pending and raise would return without ending the process.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    // Reached only if the default action did not end the process; SIGTERM, 15, gives status 143.
    _exit(128 + signal);
}

}  // namespace posix_platform
