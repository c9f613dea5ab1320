// A piped child on POSIX: posix_spawn with the write end of a close-on-exec
// pipe as its standard output.
#include "tools/piped_child.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program with its standard output on a pipe that the caller reads. startPipedChild stores
// the process id and the pipe's read end in the PipedChild, readPipedChild draws from that end,
// and finishPipedChild closes it and reaps the process, so it comes last. Failures return FALSE
// with the errno value passed to SetLastError.
extern char** environ;

namespace {

BOOL failWith(int code) {
    SetLastError(static_cast<DWORD>(code));
    return FALSE;
}

}  // namespace

BOOL startPipedChild(const char* const* arguments, PipedChild* child) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return failWith(errno);
    // dup2 onto descriptor 1 clears close-on-exec on the copy only, so the
    // child keeps its standard output and neither end leaks further.
    posix_spawn_file_actions_t actions;
    // The spawn functions return their error number, so `failed` carries the first one past the
    // cleanup.
    int failed = posix_spawn_file_actions_init(&actions);
    if (failed == 0) failed = posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    pid_t pid = -1;
    if (failed == 0) {
        failed = posix_spawn(&pid, arguments[0], &actions, nullptr, const_cast<char* const*>(arguments),
                             environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    // With a write end still open here, reads would never see the end of the output.
    close(ends[1]);
    if (failed != 0) {
        close(ends[0]);
        return failWith(failed);
    }
    child->process = pid;
    child->output = ends[0];
    return TRUE;
}

// TRUE with `*got` at 0 for a nonzero `size` means the end of the output.
BOOL readPipedChild(PipedChild* child, char* buffer, DWORD size, DWORD* got) {
    for (;;) {
        ssize_t count = read(static_cast<int>(child->output), buffer, size);
        if (count >= 0) {
            *got = static_cast<DWORD>(count);
            return TRUE;
        }
        if (errno != EINTR) return failWith(errno);
    }
}

BOOL finishPipedChild(PipedChild* child, int* status) {
    // Closed before the wait, so that a child still writing cannot block on a full pipe and hold
    // up waitpid for ever.
    close(static_cast<int>(child->output));
    child->output = -1;
    int waited = 0;
    // An exit with 3 gives 3; death by signal 9 gives 128 + 9 = 137.
    while (waitpid(static_cast<pid_t>(child->process), &waited, 0) < 0) {
        if (errno != EINTR) return failWith(errno);
    }
    *status = WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
    return TRUE;
}

BOOL findProgramBesideSelf(const char* name, char* path, DWORD size) {
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length < 0) return failWith(errno);
    self[length] = '\0';
    char* slash = std::strrchr(self, '/');
    if (slash == nullptr) return failWith(ENOENT);
    slash[1] = '\0';
    // The 1 is the terminator: "/opt/bin/" and "tool" need 9 + 4 + 1 = 14 bytes.
    if (std::strlen(self) + std::strlen(name) + 1 > size) return failWith(ENAMETOOLONG);
    std::strcpy(path, self);
    std::strcat(path, name);
    return TRUE;
}
