// Journal files on Linux: flock as LockFileEx's stand-in, ftruncate, and a
// file's device and inode.
#include "platform/journal_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/child_table.h"
#include "platform/linux/error_text.h"

using namespace posix_platform;

// flock locks a whole file or nothing, so a range other than the whole file
// is refused rather than taken as the whole. The lock belongs to the open
// file: it is the run's however many descriptors of the file it has, and
// ends with the last of them. Every descriptor of the project is
// close-on-exec, so no job holds it on.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                LPOVERLAPPED overlapped) {
    int fd = fileDescriptorOf(file);
    if (fd < 0) return failWith(EBADF);
    bool whole = lengthLow == MAXDWORD && lengthHigh == MAXDWORD && overlapped != nullptr &&
                 overlapped->Offset == 0 && overlapped->OffsetHigh == 0;
    if (reserved != 0 || !whole || (flags & ~(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) != 0) {
        return failWith(EINVAL);
    }
    int operation = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0 ? LOCK_EX : LOCK_SH;
    if ((flags & LOCKFILE_FAIL_IMMEDIATELY) != 0) operation |= LOCK_NB;
    while (flock(fd, operation) != 0) {
        if (errno != EINTR) return failWith(errno);
    }
    return TRUE;
}

std::FILE* openJournal(const char* path) {
    std::FILE* file = std::fopen(path, "a+be");
    if (file == nullptr) failWith(errno);
    return file;
}

bool isDiskFile(std::FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

HANDLE fileHandleOf(std::FILE* file) { return makeFileHandle(fileno(file)); }

BOOL lockWholeFile(std::FILE* file, bool exclusive) {
    OVERLAPPED whole = {};
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(fileHandleOf(file), flags, 0, MAXDWORD, MAXDWORD, &whole);
}

bool isLockedElsewhere(DWORD error) { return error == EWOULDBLOCK; }

BOOL cutFileAt(std::FILE* file, std::uint64_t length) {
    if (std::fflush(file) != 0) return failWith(errno);
    if (ftruncate(fileno(file), static_cast<off_t>(length)) != 0) return failWith(errno);
    return TRUE;
}

BOOL readFileIdentity(const char* path, FileIdentity* identity) {
    struct stat info;
    if (stat(path, &info) != 0) return failWith(errno);
    identity->device = static_cast<std::uint64_t>(info.st_dev);
    identity->index = static_cast<std::uint64_t>(info.st_ino);
    return TRUE;
}

bool isMissingFile(DWORD error) { return error == ENOENT || error == ENOTDIR; }
