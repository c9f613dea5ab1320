// The last error of the calling thread, and its text: an errno value with the
// C library's text for it.
#include "platform/linux/error_text.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

thread_local DWORD lastError = 0;

// strerror_r comes in two kinds: the GNU one returns the text, which may or
// may not be in `buffer`; the XSI one returns 0 and writes the text into
// `buffer`. Overloading on the result takes whichever the C library declares.
[[maybe_unused]] const char* textOf(char* result, const char* buffer) {
    (void)buffer;
    return result;
}

[[maybe_unused]] const char* textOf(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }

}  // namespace

namespace posix_platform {

BOOL failWith(int code) {
    lastError = static_cast<DWORD>(code);
    return FALSE;
}

}  // namespace posix_platform

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, void* arguments) {
    (void)languageId;  // one language: the C library's own
    // The C library's texts have no inserts: asked for with inserts left as
    // they are, or filled from an array of arguments, the text is the same,
    // and the arguments are never read.
    const DWORD ignoring = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD filling = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    bool supported = (flags == ignoring && arguments == nullptr) || (flags == filling && arguments != nullptr);
    if (!supported || source != nullptr || buffer == nullptr || size != 0 || messageId > INT_MAX) {
        posix_platform::failWith(EINVAL);
        return 0;
    }
    char scratch[256];
    scratch[0] = '\0';
    const char* description = textOf(strerror_r(static_cast<int>(messageId), scratch, sizeof scratch), scratch);
    if (description == nullptr || description[0] == '\0') {
        posix_platform::failWith(EINVAL);
        return 0;
    }
    std::size_t length = std::strlen(description);
    char* text = static_cast<char*>(std::malloc(length + 2));
    if (text == nullptr) {
        posix_platform::failWith(ENOMEM);
        return 0;
    }
    std::memcpy(text, description, length);
    text[length] = '\n';
    text[length + 1] = '\0';
    *reinterpret_cast<LPSTR*>(buffer) = text;
    return static_cast<DWORD>(length + 1);
}

HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}
