// What a held child does differently in a contained run (containment.h): the
// state startContainment leaves for the held start to read at each create.
// Not part of the interface the scheduler is written against.
#ifndef PLATFORM_CONTAINED_START_H
#define PLATFORM_CONTAINED_START_H

#include <linux/limits.h>  // PATH_MAX, also where the file is built freestanding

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
};

// Written by startContainment before any child exists, and never changed
// while a child may read it: a held clone reads it on this process's memory.
extern ContainedStart containedStart;

}  // namespace posix_platform

#endif
