// Whether a resumed child became the program it was created for.
//
// Windows loads a program's image in CreateProcess, so an image it cannot load
// fails the create. Linux loads it by the exec that follows the resume: what a
// look at the file before the create cannot see (a script's missing
// interpreter, a broken or foreign image, a program open for writing, an
// environment too large) fails only then.
#ifndef PLATFORM_PROGRAM_START_H
#define PLATFORM_PROGRAM_START_H

#include "platform/platform.h"

// Waits until the resumed child of `process` runs its program or has failed
// to load it. Returns TRUE, or FALSE with the error in GetLastError: the load's
// error, after which the child has run none of the program and ends by itself,
// or that of an argument that names no resumed child.
BOOL awaitProgramStart(HANDLE process);

#endif
