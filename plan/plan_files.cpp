#include "plan/plan_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/console.h"

namespace plan {

namespace {

void reportUnwritable(const char* what, const char* path, int code) {
    std::fprintf(stderr, "cannot write the %s to %s: %s\n", what, path, std::strerror(code));
    std::fflush(stderr);
}

}  // namespace

std::FILE* openPlanFile(const char* what, const char* path) {
    if (std::strcmp(path, "-") == 0) {
        if (tools::makeStandardOutputBinary() == 0) return stdout;
        // It fails only for a standard output that is not an open file.
        reportUnwritable(what, path, EBADF);
        return nullptr;
    }
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) reportUnwritable(what, path, errno);
    return file;
}

bool writePlanFile(std::FILE* file, const char* what, const char* path, const std::string& text) {
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int code = errno;
    int closed = file == stdout ? std::fflush(file) : std::fclose(file);
    if (closed != 0 && written) {
        written = false;
        code = errno;
    }
    if (!written) reportUnwritable(what, path, code);
    return written;
}

}  // namespace plan
