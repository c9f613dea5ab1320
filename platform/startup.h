// Making the scheduler's children end with it, however the scheduler ends.
#ifndef PLATFORM_STARTUP_H
#define PLATFORM_STARTUP_H

#include "platform/platform.h"

// Prepares this process before it starts any child: standard streams that
// exist, a signal state the waits can rely on, and interrupts (Ctrl-C and the
// like) that end every running child before the scheduler ends with the
// usual status for the interrupt. Returns null, or the name of the operation
// that failed, with its error in GetLastError.
const char* prepareSchedulerProcess();

// Binds a created child that has not run yet to the scheduler's lifetime, so
// that it ends when the scheduler dies, even without a chance to clean up.
// Returns null, or the name of the operation that failed, with its error in
// GetLastError.
const char* bindChildToScheduler(HANDLE process);

#endif
