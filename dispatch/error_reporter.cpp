#include "dispatch/error_reporter.h"

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

void printError(const char* operationName) { printErrorCode(operationName, static_cast<int>(GetLastError())); }

void printErrorCode(const char* operationName, int code) {
    LPSTR text = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);

    // The system's text ends in its own line end (CR LF on Windows, where a
    // text-mode stream would turn it into CR CR LF); it is cut off here and
    // one line feed written instead, so every report ends in exactly one.
    const char* shown = "unknown error";
    int shownLength = static_cast<int>(std::strlen(shown));
    if (length > 0 && text != nullptr) {
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
        shown = text;
        shownLength = static_cast<int>(length);
    }
    std::fprintf(stderr, "\n%s failed on error %d: %.*s\n", operationName, code, shownLength, shown);
    std::fflush(stderr);

    if (text != nullptr) LocalFree(text);
}
