// The console on Windows: GetConsoleMode and the screen buffer's window on
// standard error's handle; a line blanked with blanks, since a console
// without virtual terminal processing shows an erase sequence as text; and a
// console control handler that blanks the status line and then lets the
// default handler end the process.
#include "tools/console.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include "platform/platform.h"

namespace tools {

namespace {

// Read by the control handler, which runs on a thread of its own that the
// system starts: one interlocked length, never a pointer to changing text.
volatile LONG lineColumns = 0;

// "\r", `columns` blanks and "\r" again, by WriteFile alone, which the
// control handler may call while the program's thread is inside the C
// library's stream functions.
void writeBlanks(LONG columns) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (columns <= 0 || error == nullptr || error == INVALID_HANDLE_VALUE) return;
    static const char blanks[] = "\r                                                                ";
    DWORD written = 0;
    WriteFile(error, blanks, 1, &written, nullptr);
    while (columns > 0) {
        DWORD chunk = columns < static_cast<LONG>(sizeof blanks) - 2 ? static_cast<DWORD>(columns)
                                                                     : static_cast<DWORD>(sizeof blanks - 2);
        WriteFile(error, blanks + 1, chunk, &written, nullptr);
        columns -= static_cast<LONG>(chunk);
    }
    WriteFile(error, blanks, 1, &written, nullptr);
}

BOOL WINAPI clearAndPassOn(DWORD event) {
    (void)event;
    // Two columns more for a "^C" that may have been echoed after the line.
    LONG columns = InterlockedCompareExchange(&lineColumns, 0, 0);
    if (columns > 0) writeBlanks(columns + 2);
    // Not handled here: the next handler, in the end the system's own,
    // ends the process as it would have.
    return FALSE;
}

}  // namespace

bool errorStreamIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

bool outputStreamIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

void blankErrorStreamLine(int columns) {
    std::fflush(stderr);
    writeBlanks(columns);
}

int errorStreamColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int beginLineClearOnInterrupt() {
    return SetConsoleCtrlHandler(clearAndPassOn, TRUE) ? 0 : static_cast<int>(GetLastError());
}

void setLineToClearOnInterrupt(int columns) { InterlockedExchange(&lineColumns, columns); }

void endLineClearOnInterrupt() {
    SetConsoleCtrlHandler(clearAndPassOn, FALSE);
    InterlockedExchange(&lineColumns, 0);
}

int makeStandardOutputBinary() {
    std::fflush(stdout);
    return _setmode(_fileno(stdout), _O_BINARY) != -1 ? 0 : ERROR_INVALID_HANDLE;
}

int passErrorBytesUnchanged(bool unchanged) {
    std::fflush(stderr);
    return _setmode(_fileno(stderr), unchanged ? _O_BINARY : _O_TEXT) != -1 ? 0 : ERROR_INVALID_HANDLE;
}

}  // namespace tools
