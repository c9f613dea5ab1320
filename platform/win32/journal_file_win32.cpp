// Journal files on Windows: LockFileEx on the C runtime's handle, _chsize_s,
// and a file's volume and index.
#include "platform/journal_file.h"

#include <io.h>

HANDLE fileHandleOf(std::FILE* file);

std::FILE* openJournal(const char* path) {
    // "N": the C runtime's handle is not inherited by the jobs.
    std::FILE* file = std::fopen(path, "a+bN");
    if (file == nullptr) SetLastError(static_cast<DWORD>(_doserrno));
    return file;
}

bool isDiskFile(std::FILE* file) { return GetFileType(fileHandleOf(file)) == FILE_TYPE_DISK; }

HANDLE fileHandleOf(std::FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

// The lock covers every byte the file may come to hold, so that it is one
// lock of the whole file as flock's is.
BOOL lockWholeFile(std::FILE* file, bool exclusive) {
    OVERLAPPED whole = {};
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(fileHandleOf(file), flags, 0, MAXDWORD, MAXDWORD, &whole);
}

bool isLockedElsewhere(DWORD error) { return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION; }

BOOL cutFileAt(std::FILE* file, std::uint64_t length) {
    if (std::fflush(file) != 0) {
        SetLastError(static_cast<DWORD>(_doserrno));
        return FALSE;
    }
    if (_chsize_s(_fileno(file), static_cast<long long>(length)) != 0) {
        SetLastError(static_cast<DWORD>(_doserrno));
        return FALSE;
    }
    return TRUE;
}

BOOL readFileIdentity(const char* path, FileIdentity* identity) {
    // Backup semantics open a folder too; no access is asked, only its facts.
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    BY_HANDLE_FILE_INFORMATION information;
    BOOL read = GetFileInformationByHandle(file, &information);
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!read) {
        SetLastError(error);
        return FALSE;
    }
    identity->device = information.dwVolumeSerialNumber;
    identity->index = (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    return TRUE;
}

bool isMissingFile(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }
