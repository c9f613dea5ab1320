/*
 * Supplies the directories a bare program name is looked for in: the running executable's own,
 * read once and kept, then the absolute entries of PATH.
 */
#include "platform/program_paths.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

const char* ownDirectory() {
    static char directory[PATH_MAX];
    static int error = -1;  // -1 until it is read; then 0, or why it could not be
    if (error < 0) {
        ssize_t length = readlink("/proc/self/exe", directory, sizeof directory - 1);
        error = length > 0 ? 0 : (length < 0 ? errno : ENOENT);
        directory[length > 0 ? length : 0] = '\0';
        char* slash = std::strrchr(directory, '/');
        if (error == 0 && slash == nullptr) error = ENOENT;
        // Keeps the slash: "/opt/x/run" becomes "/opt/x/", and "/run" becomes "/".
        if (slash != nullptr) slash[1] = '\0';
    }
    if (error == 0) return directory;
    // A failure is kept too: later calls set the same error without reading the link again.
    SetLastError(static_cast<DWORD>(error));
    return nullptr;
}

PathWalk walkPath(const char* value) { return PathWalk{value}; }

// Skips empty and relative entries: "/bin::lib:/usr/bin" gives "/bin", then "/usr/bin". The result
// points into the walked value, so only `length` ends it.
bool nextPathDirectory(PathWalk* walk, const char** directory, std::size_t* length) {
    while (walk->rest != nullptr && *walk->rest != '\0') {
        const char* entry = walk->rest;
        const char* end = std::strchr(entry, ':');
        std::size_t size = end != nullptr ? static_cast<std::size_t>(end - entry) : std::strlen(entry);
        walk->rest = end != nullptr ? end + 1 : nullptr;
        if (size > 0 && entry[0] == '/') {
            *directory = entry;
            *length = size;
            return true;
        }
    }
    return false;
}
