// How an ended child ended, told the same way on every system: it ran its
// program, which exited with a code, or its program could not be loaded and
// it ran none of it.
//
// Windows loads a program's image in CreateProcess, so an image it cannot load
// fails the create and every child that exists runs its program. Linux loads
// it by the exec that follows the resume: what a look at the file before the
// create cannot see (a script's missing interpreter, a broken or foreign
// image, a program open for writing, an environment too large) fails only
// then, and the child ends having run nothing.
#ifndef PLATFORM_CHILD_END_H
#define PLATFORM_CHILD_END_H

#include "platform/platform.h"

struct ChildEnd {
    bool ranProgram = false;
    // Ran: its exit code, as GetExitCodeProcess reports it. Not: the error
    // of the load, which a failed CreateProcess would have reported.
    DWORD code = 0;
};

// Reads how the child of `process`, resumed and since ended, ended. Returns
// TRUE, or FALSE with the error in GetLastError for an argument that names no
// child, or one that still runs. A child never resumed was given no program
// to run: Linux refuses it; Windows cannot tell it from one that ran.
BOOL readChildEnd(HANDLE process, ChildEnd* end);

#endif
