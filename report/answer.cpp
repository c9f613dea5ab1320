#include "report/answer.h"

#include <cstdio>

#include "report/failure.h"

namespace report {

// The flush is what fails on a full disk: a text shorter than the stream's
// buffer is written only there. The error indicator counts as well as the
// result, since a C runtime may keep a failed flush in it alone.
bool answerOnOutput(const std::string& text) {
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (written) written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (written) return true;
    reportFailure(streamFailure("writing on standard output"));
    return false;
}

}  // namespace report
