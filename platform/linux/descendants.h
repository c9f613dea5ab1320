// Everything a job starts, as the scheduler's own: the scheduler is the child
// subreaper of its jobs, so whatever a job leaves running when it ends comes to
// the scheduler, and ends with the run, as the members of a Windows job object
// end when it closes.
#ifndef PLATFORM_DESCENDANTS_H
#define PLATFORM_DESCENDANTS_H

namespace posix_platform {

// Makes this process the subreaper of everything its children start, and
// notes the children it already has (inherited across the exec that started
// it), which are not its jobs' and are never signalled. Returns 0 or the
// errno of the failure.
int adoptDescendants();

// Reaps the adopted processes that have ended, so that they do not pile up
// as zombies during a long run. Stops at the first ended job of the table,
// whose reap belongs to its process handle. Does nothing unless
// adoptDescendants has been called.
void reapEndedDescendants();

// Sends `signal` to every running job's process group, to each job itself,
// and to every process adopted from a job; in a contained run, through the
// keeper, to every process of the run's namespace. Async-signal-safe.
void signalEveryDescendant(int signal);

// Kills every job, its process group and every process adopted from any job,
// generation by generation until no child is left, and reaps them all.
// Async-signal-safe.
void endEveryDescendant();

}  // namespace posix_platform

#endif
