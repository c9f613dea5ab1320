// Waiting for children to end, and reaping them.
#ifndef PLATFORM_WAITS_H
#define PLATFORM_WAITS_H

#include "platform/linux/child_table.h"

namespace posix_platform {

// Makes the waits learn of the ends of processes adopted from jobs, which
// have no pidfd, through a signalfd with SIGCHLD blocked. Where that fails,
// they are reaped only when a job's end is reaped.
void watchAdoptedEnds();

// Makes the waits learn of children's ends from SIGCHLD, for children that
// have no pidfd, and from then on of the adopted ones' too. Returns 0 or the
// errno of the failure.
int watchChildEndsBySignal();

// Reaps the child if it has ended, or with `block` once it ends. It is marked
// reaped while still a zombie, before the reap frees its pid for reuse, so
// that nothing signals that pid afterwards, an interrupt included.
void reapIfEnded(ChildRecord& record, bool block);

// The exit code of `record`'s child: its status once it has ended, read
// without reaping it (its zombie stays until its process handle is closed),
// or STILL_ACTIVE while it runs. False with errno when it cannot be read.
bool exitCodeOf(ChildRecord& record, DWORD* code);

// Reaps every child whose process handle was closed while it still ran and
// that has ended since, and frees its entry, so that entries come free
// without anyone blocking on them.
void reapClosedChildren();

}  // namespace posix_platform

#endif
