// Finding the job program, as Windows finds it when it maps the image before
// the child exists: missing (2), not a runnable regular file (13), or neither
// an ELF image nor a script (8) is known before any child is made. Each
// create looks at the file as it is then.
#include "platform/linux/program_lookup.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/program_paths.h"

namespace {

// 0 when `path` is a runnable regular file in a format exec takes; otherwise
// the errno that says why.
int runnable(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EACCES;
    if (access(path, X_OK) != 0) return errno;
    // A file that may be run but not read cannot be looked into; exec will
    // tell.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char head[4] = {};
    ssize_t got = read(fd, head, sizeof head);
    close(fd);
    bool elf = got == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
    bool script = got >= 2 && head[0] == '#' && head[1] == '!';
    return elf || script ? 0 : ENOEXEC;
}

bool joinPath(char* out, std::size_t capacity, const char* directory, std::size_t directoryLength,
              const char* name) {
    std::size_t nameLength = std::strlen(name);
    bool slash = directoryLength > 0 && directory[directoryLength - 1] != '/';
    std::size_t total = directoryLength + (slash ? 1 : 0) + nameLength;
    if (total + 1 > capacity) return false;
    std::memcpy(out, directory, directoryLength);
    if (slash) out[directoryLength] = '/';
    std::memcpy(out + total - nameLength, name, nameLength + 1);
    return true;
}

// Reads one word of a command line from `in` into `out` (never ahead of
// `in`, so the copy can be split in place), by the rules Windows' C runtime
// splits a command line by. Returns where the next word's blanks begin.
char* readWord(char* in, char** out) {
    bool quoted = false;
    char* to = *out;
    while (*in != '\0' && (quoted || (*in != ' ' && *in != '\t'))) {
        if (*in == '\\') {
            std::size_t slashes = 0;
            while (in[slashes] == '\\') ++slashes;
            bool beforeQuote = in[slashes] == '"';
            // 2n backslashes before a quote are n; 2n + 1 are n and the quote itself.
            std::size_t kept = beforeQuote ? slashes / 2 : slashes;
            for (std::size_t i = 0; i < kept; ++i) *to++ = '\\';
            in += slashes;
            if (beforeQuote && slashes % 2 == 1) *to++ = *in++;
        } else if (*in == '"') {
            // Two quotes inside quotes are one quote, and the quoting goes on.
            if (quoted && in[1] == '"') {
                *to++ = '"';
                in += 2;
            } else {
                quoted = !quoted;
                ++in;
            }
        } else {
            *to++ = *in++;
        }
    }
    char* next = *in == '\0' ? in : in + 1;
    *to = '\0';
    *out = to + 1;
    return next;
}

}  // namespace

namespace posix_platform {

int splitCommandLine(const char* line, HeldLaunch& launch) {
    std::size_t length = std::strlen(line);
    char* copy = launch.words;
    char** argv = launch.inlineArgv;
    if (length >= sizeof launch.words) {
        launch.longWords = static_cast<char*>(std::malloc(length + 1));
        launch.longArgv = static_cast<char**>(std::malloc((length / 2 + 2) * sizeof(char*)));
        if (launch.longWords == nullptr || launch.longArgv == nullptr) return ENOMEM;
        copy = launch.longWords;
        argv = launch.longArgv;
    }
    std::memcpy(copy, line, length + 1);
    std::size_t count = 0;
    char* out = copy;
    for (char* cursor = copy; *cursor != '\0';) {
        while (*cursor == ' ' || *cursor == '\t') ++cursor;
        if (*cursor == '\0') break;
        argv[count++] = out;
        cursor = readWord(cursor, &out);
    }
    argv[count] = nullptr;
    launch.argv = argv;
    return count == 0 ? EINVAL : 0;
}

void freeSplitLine(HeldLaunch& launch) {
    std::free(launch.longWords);
    std::free(launch.longArgv);
    std::free(launch.environmentCopy);
    launch.longWords = nullptr;
    launch.longArgv = nullptr;
    launch.environmentCopy = nullptr;
    launch.argv = nullptr;
}

int resolveProgram(const char* name, char* path, std::size_t capacity) {
    if (std::strchr(name, '/') != nullptr) {
        if (std::strlen(name) + 1 > capacity) return ENAMETOOLONG;
        std::memcpy(path, name, std::strlen(name) + 1);
        return runnable(path);
    }
    int seen = ENOENT;
    auto consider = [&](const char* directory, std::size_t length) {
        if (!joinPath(path, capacity, directory, length, name)) return false;
        int reason = runnable(path);
        if (reason == 0) return true;
        if (reason != ENOENT && reason != ENOTDIR && seen == ENOENT) seen = reason;
        return false;
    };
    const char* own = ownDirectory();
    if (own != nullptr && own[0] == '/' && consider(own, std::strlen(own))) return 0;
    PathWalk walk = walkPath(std::getenv("PATH"));
    const char* directory = nullptr;
    std::size_t length = 0;
    while (nextPathDirectory(&walk, &directory, &length)) {
        if (consider(directory, length)) return 0;
    }
    return seen;
}

}  // namespace posix_platform
