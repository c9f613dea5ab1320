/*
 * Opens a named file or standard output, and later writes one whole text to it, both reporting
 * failures through reportUnwritable. The caller holds the stream in between and must not use a
 * file's stream after writePlanFile, which closes it.
 */
#include "plan/plan_files.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "report/failure.h"
#include "tools/console.h"

namespace plan {

namespace {

void reportUnwritable(const char* what, const char* path, int code) {
    report::reportFailure(report::failureOf(std::string("writing the ") + what + " to " + path, code));
}

}  // namespace

std::FILE* openPlanFile(const char* what, const char* path) {
    if (std::strcmp(path, "-") == 0) {
        // It fails only for a standard output that is not an open file.
        int error = tools::makeStandardOutputBinary();
        if (error == 0) return stdout;
        reportUnwritable(what, path, error);
        return nullptr;
    }
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) reportUnwritable(what, path, static_cast<int>(lastStreamError()));
    return file;
}

bool writePlanFile(std::FILE* file, const char* what, const char* path, const std::string& text) {
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Read before the flush or close below, which could replace the code of a failed write.
    DWORD code = lastStreamError();
    int closed = file == stdout ? std::fflush(file) : std::fclose(file);
    // Buffered text may reach the disk first at the flush or close, so a write that seemed
    // complete can still fail here. An earlier failure keeps its own code.
    if (closed != 0 && written) {
        written = false;
        code = lastStreamError();
    }
    if (!written) reportUnwritable(what, path, static_cast<int>(code));
    return written;
}

}  // namespace plan
