// What a program needs of the terminal (a console on Windows) that its
// standard error may go to, to keep one status line there that it redraws in
// place, and of standard output, to write bytes through it unchanged.
#ifndef TOOLS_CONSOLE_H
#define TOOLS_CONSOLE_H

namespace tools {

// Whether standard error is a terminal (on Windows, a console) on which a
// line can be blanked and written again: on POSIX not one whose TERM is
// "dumb" or unset, which may not know the sequence that blanks a line.
bool errorStreamIsConsole();

// Whether standard output is a terminal (on Windows, a console), whatever
// its TERM: where the jobs' output meets a reader's eyes.
bool outputStreamIsConsole();

// Writes on standard error what takes the cursor back to the start of its
// line and leaves the line blank: all of it where the terminal has a way to
// say so (POSIX), else at least its first `columns` columns (Windows, whose
// console may not know that way).
void blankErrorStreamLine(int columns);

// The width in columns of the terminal on standard error; 0 when it cannot
// be told.
int errorStreamColumns();

// Until endLineClearOnInterrupt, an interrupt (platform/interrupts.h; on Windows
// Ctrl+C, Ctrl+Break or the console's closing) first blanks the line under
// the cursor on standard error as blankErrorStreamLine does, with the last
// `columns` given to setLineToClearOnInterrupt, when that was not 0, then
// ends the process as it would have without this. The terminal's own echo
// of the Ctrl+C goes with the line. Returns 0, or the system's error code
// (errno on Linux, GetLastError's on Windows), nothing changed.
int beginLineClearOnInterrupt();
void setLineToClearOnInterrupt(int columns);
void endLineClearOnInterrupt();

// Makes standard output pass bytes unchanged (Windows translates a line end
// in text mode; POSIX never does). Returns 0, or the system's error code.
int makeStandardOutputBinary();

// With `unchanged`, makes standard error pass bytes unchanged, until it is
// called again without, which makes it translate line ends again (Windows),
// so that a job's CR LF passed on whole reaches it as CR LF, never CR CR LF,
// while the program's own lines keep their line ends; POSIX never
// translates. What is buffered is written first. Returns 0, or the system's
// error code.
int passErrorBytesUnchanged(bool unchanged);

}  // namespace tools

#endif
