#include "report/error_reporter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// The system's text for `code`, with its inserts filled with `name` where it
// is given, else left as they are.
void formattedText(DWORD code, const char* name, char* buffer, std::size_t size) {
    LPSTR text = nullptr;
    DWORD length = 0;
    if (name != nullptr) {
        // Every insert a system text may have, %1 to %9, is the name: an
        // insert without its argument would be read from beyond the array.
        // With FORMAT_MESSAGE_ARGUMENT_ARRAY the arguments are that array,
        // passed where the call's signature has a va_list.
        DWORD_PTR arguments[9];
        for (DWORD_PTR& argument : arguments) argument = reinterpret_cast<DWORD_PTR>(name);
        length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0,
                                reinterpret_cast<va_list*>(arguments));
    }
    if (length == 0) {
        length = FormatMessageA(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, LANG_USER_DEFAULT, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    }

    // The system's text ends in its own line end (CR LF on Windows, where a
    // text-mode stream would turn it into CR CR LF); it is cut off here, so
    // that every report ends in exactly the one line end its writer adds.
    const char* shown = "unknown error";
    int shownLength = static_cast<int>(std::strlen(shown));
    if (length > 0 && text != nullptr) {
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
        shown = text;
        shownLength = static_cast<int>(length);
    }
    std::snprintf(buffer, size, "%.*s", shownLength, shown);
    if (text != nullptr) LocalFree(text);
}

}  // namespace

void errorTextOf(DWORD code, char* buffer, std::size_t size) { formattedText(code, nullptr, buffer, size); }

void errorTextNaming(DWORD code, const char* name, char* buffer, std::size_t size) {
    formattedText(code, name, buffer, size);
}

void printError(const char* operationName) { printErrorCode(operationName, static_cast<int>(GetLastError())); }

void printErrorCode(const char* operationName, int code) {
    char text[1024];
    errorTextOf(static_cast<DWORD>(code), text, sizeof text);
    std::fprintf(stderr, "\n%s failed on error %d: %s\n", operationName, code, text);
    std::fflush(stderr);
}
