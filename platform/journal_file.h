// The files a run keeps its record in and reads its input from: a joblog
// held by one run at a time through an advisory lock on the whole file, cut
// back to its whole rows, and the identity of a file, so that an output is
// never written over an input, whatever path names it.
#ifndef PLATFORM_JOURNAL_FILE_H
#define PLATFORM_JOURNAL_FILE_H

#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

// Opens `path` to read from its start and to append at its end, byte for
// byte, making it if it is not there; nothing that it holds is changed by
// the opening, so that a run which then finds the file in use has spoiled
// nothing. Never inherited by a child. Null with the error in GetLastError.
std::FILE* openJournal(const char* path);

// Whether `file` is a file on a disk, not a device (the null device, a
// terminal) or a pipe, which have no rows to keep whole and no owner.
bool isDiskFile(std::FILE* file);

// The system's handle of the open file `file`, for LockFileEx.
HANDLE fileHandleOf(std::FILE* file);

// Takes the advisory lock of the whole of `file` without waiting: shared to
// read it, `exclusive` to write it. Held until the file is closed. FALSE
// with the error in GetLastError; isLockedElsewhere tells a lock that another
// holds from a failure.
BOOL lockWholeFile(std::FILE* file, bool exclusive);
bool isLockedElsewhere(DWORD error);

// Cuts `file` (open to write) to its first `length` bytes, what the stream
// holds unwritten flushed first. FALSE with the error in GetLastError.
BOOL cutFileAt(std::FILE* file, std::uint64_t length);

// What names one file however a path reaches it: the device and the inode on
// Linux, the volume and the file index on Windows.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
};

// The identity of the file or folder at `path`, links followed. FALSE with
// the error in GetLastError; isMissingFile tells a path that names nothing.
BOOL readFileIdentity(const char* path, FileIdentity* identity);
bool isMissingFile(DWORD error);

#endif
