// Each child's own job object, nested in the run's: what the child starts is
// in it too, so that a job is ended whole and its end told only once nothing
// of it is left. Used only by the Win32 files of this folder.
#pragma once

#include "platform/platform.h"

// Puts the held child `process`, already in the run's job object, in a job
// object of its own. Where the system cannot nest one more job (before
// Windows 8) the child keeps only the run's, and is ended as one process.
void giveChildItsOwnJob(HANDLE process);

// Ends the child of `process` with all its job object holds
// (TerminateJobObject), or the child alone where it has none. FALSE with the
// error in GetLastError.
BOOL endChildTree(HANDLE process);

// Whether the child of `process` was ended whole (endChildTree) and has
// ended, but a process of its job object is still running: its end is not
// told yet, so that its processor takes no next job beside the remains.
bool childTreeRemains(HANDLE process);

// Drops the job object of the child of `process`, whose end has been told;
// what an ordinary job left running stays in the run's job object.
void forgetChildJob(HANDLE process);
