// What is left of a job whose tree is being ended: the processes of its
// group, and the descendants it started elsewhere (in a session of their own,
// say), which keep its processor from the next job until they are gone.
#ifndef PLATFORM_JOB_REMAINS_H
#define PLATFORM_JOB_REMAINS_H

#include "platform/linux/child_table.h"

namespace posix_platform {

// Notes what tells the job's remains from other processes: its start time.
// Called once, while the job's zombie, at least, is still there.
void noteJobStart(ChildRecord& record);

// Whether anything of the job of `record` runs besides the job itself:
//   - a process of its group, which the job's kept zombie still names;
//   - a descendant of this process (the subreaper of whatever the jobs
//     leave, or under --contain the parent of the namespace's keeper) that
//     started no earlier than the job, may run on exactly the job's
//     processors, and is not itself a job: no other running job shares a
//     processor of them, so it is the job's, whichever session it made.
// With `end`, each one found is sent SIGKILL: the group by its id, a child of
// this process by its pid (held until this process reaps it), any other by a
// pidfd opened and then checked to name the same process. A descendant that
// is none of these (no pidfds, and not a child) cannot be named safely: it is
// neither signalled nor counted, and ends with the run; nor is one that this
// process may not signal at all (EPERM).
bool jobRemainsRun(const ChildRecord& record, bool end);

}  // namespace posix_platform

#endif
