// What the rest of the platform does differently in a contained run
// (containment.h): the state startContainment leaves for the process start to
// read at each start, and the keeper that passes a stop or a continue on.
// Not part of the interface the scheduler is written against.
#ifndef PLATFORM_CONTAINED_START_H
#define PLATFORM_CONTAINED_START_H

#include <linux/limits.h>  // PATH_MAX, also where the file is built freestanding
#include <sys/types.h>

namespace posix_platform {

struct ContainedStart {
    // The keeper's mount namespace, whose /proc is the run's PID namespace's,
    // open close-on-exec; -1 while the run is not contained. A child joins it
    // before its exec (setns), which also moves it to the namespace's root,
    // so it changes to `workingFolder` again after.
    int mountNamespace = -1;
    // This process's working folder when the run was contained, as a path:
    // resolved again in the keeper's mount namespace, a copy of this one.
    char workingFolder[PATH_MAX] = "";
    // The keeper's pid, and this process's end of its channel; 0 and -1
    // while the run is not contained. The keeper is not a job's descendant:
    // a stop of the batch goes to the namespace through it.
    pid_t keeper = 0;
    int keeperChannel = -1;
};

// Written by startContainment before any child exists, and never changed
// while a child may read it: a held clone reads it on this process's memory.
extern ContainedStart containedStart;

// Has the keeper send `signal` to every process of the run's namespace but
// itself, and waits for it to say it has, for a second at most: the orphans
// there are the keeper's, not this process's, which cannot name them. Does
// nothing while the run is not contained. Async-signal-safe.
void signalContainedRun(int signal);

}  // namespace posix_platform

#endif
