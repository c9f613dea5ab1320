/*
 * Finds the running program's folder on the first call and keeps the result, path or error, so
 * later calls give the same answer without asking Windows again.
 */
#include "platform/program_paths.h"

#include <cstring>

const char* ownDirectory() {
    static char directory[MAX_PATH];
    static DWORD error = ERROR_INVALID_FUNCTION;  // until it is read; then 0, or why it could not be
    static bool read = false;
    if (!read) {
        read = true;
        DWORD length = GetModuleFileNameA(nullptr, directory, MAX_PATH);
        error = length == 0 ? GetLastError() : (length >= MAX_PATH ? ERROR_INSUFFICIENT_BUFFER : 0);
        char* slash = error == 0 ? std::strrchr(directory, '\\') : nullptr;
        char* other = error == 0 ? std::strrchr(directory, '/') : nullptr;
        // The later separator wins: C:\a/b.exe gives C:\a/, since the slash follows the backslash.
        if (other != nullptr && (slash == nullptr || other > slash)) slash = other;
        if (error == 0 && slash == nullptr) error = ERROR_PATH_NOT_FOUND;
        if (slash != nullptr) slash[1] = '\0';
    }
    if (error == 0) return directory;
    SetLastError(error);
    return nullptr;
}
