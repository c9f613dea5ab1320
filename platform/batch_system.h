// What a batch of any commands needs of the system beyond the scheduler's
// Win32 operations: the files a job's standard streams come from and go to,
// the system's shell, the end of a job together with what it started, how a
// signal's end shows in an exit code, and every processor of the process's
// own set, not only the 64 a mask can name.
#ifndef PLATFORM_BATCH_SYSTEM_H
#define PLATFORM_BATCH_SYSTEM_H

#include <cstdio>

#include "platform/platform.h"

// The null device, for reading, as a handle a child can be given as its
// standard input. Null with the error in GetLastError on failure.
HANDLE openNullInput();

// Creates or empties the file at `path` for a job's output, as a handle a
// child can be given. Null with the error in GetLastError on failure.
HANDLE createJobOutput(const char* path);

// Opens the file at `path` for a job's output, made if it is missing, every
// write going to its end, as a handle a child can be given. Null with the
// error in GetLastError on failure.
HANDLE appendJobOutput(const char* path);

// Makes the folder at `path` unless it is there already. FALSE with the error
// in GetLastError.
BOOL makeFolder(const char* path);

// Opens `path` for writing text (lines end as text does on this system),
// never inherited by a child. Null with the error in GetLastError.
std::FILE* openTextForWriting(const char* path);

// Opens `path` for writing text after what it holds, making it if it is not
// there, never inherited by a child. Null with the error in GetLastError.
std::FILE* openTextForAppending(const char* path);

// What runs a command through the system's shell: the start of its command
// line, and whether the command follows as one quoted word (/bin/sh -c) or
// as it stands between the prefix and shellCommandSuffix (cmd.exe /d /s /c
// "COMMAND", which reads the rest of its line itself and, with /s, takes off
// only the outer quotes: a command that begins with a quote of its own,
// such as a quoted program path, keeps every quote it has).
const char* shellCommandPrefix();
bool shellTakesQuotedCommand();
const char* shellCommandSuffix();

// Whether that shell is cmd.exe, whose quoting a value put in a command
// takes; else it is a POSIX shell.
bool shellIsCmdExe();

// Whether `error` says that a program was not found, and where a program
// named without a folder is looked for, in words for a report.
bool isProgramNotFound(DWORD error);
const char* programSearchText();

// The environment this process was started with, as NAME=value strings.
char** ownEnvironment();

// Ends the child of `process` and whatever it started in its process group:
// on POSIX with SIGTERM, or with `force` SIGKILL; on Windows at once, by
// TerminateJobObject on the child's own job object, either way. FALSE with
// the error in GetLastError.
BOOL endJobTree(HANDLE process, bool force);

// Whether exit code `code` says a signal ended the child (never on Windows),
// and which.
bool exitCodeSignal(DWORD code, int* signal);

// Whether a failed start may succeed once a running job has ended: a
// process or memory limit, or one on open files.
bool isPassingFailure(DWORD error);

// Writes the number of every processor in this process's own affinity set to
// `processors`, lowest first, up to `capacity`; returns how many there are in
// all (which may exceed `capacity`), or -1 with the error in GetLastError.
int readOwnProcessors(int* processors, int capacity);

// Waits, for at most `milliseconds`, for the first of `count` children to
// end, as WaitForMultipleObjects does but for as many as maxBatchProcessors:
// WAIT_OBJECT_0 with the index of the child in `ended`, WAIT_TIMEOUT, or
// WAIT_FAILED with the error in GetLastError.
DWORD waitForAnyChild(const HANDLE* handles, DWORD count, DWORD milliseconds, DWORD* ended);

// Waits as waitForAnyChild does, and also for the first of `inputCount` (at
// most 4) handles of pipes or sockets to be readable or at their end:
// WAIT_OBJECT_0 with `which` the child's index, or `count` plus the input's
// index. `count` may be 0 where inputs are given. Windows has no such wait
// on a pipe: it fails there with ERROR_NOT_SUPPORTED.
DWORD waitForChildOrInput(const HANDLE* handles, DWORD count, const HANDLE* inputs, DWORD inputCount,
                          DWORD milliseconds, DWORD* which);

// A pipe whose write end a job can be given as a standard stream and whose
// read end, never inherited, is read without blocking (readAvailable).
// FALSE with the error in GetLastError; on Windows ERROR_NOT_SUPPORTED.
BOOL createOutputPipe(HANDLE* readEnd, HANDLE* writeEnd);

// Reads at most `size` bytes of what `input` holds now into `buffer`: `*got`
// is how many, 0 at the stream's end, or -1 when nothing is there yet (a
// read end of createOutputPipe; any other input only once a wait has found
// it readable). FALSE with the error in GetLastError; on Windows
// ERROR_NOT_SUPPORTED.
BOOL readAvailable(HANDLE input, char* buffer, DWORD size, long* got);

// How many jobs a batch can run at once: on Linux the child table's room,
// on Windows the 64 processors a group holds at most.
int maxBatchProcessors();

// Confines the held child of `process` to `processor`, whatever its number.
BOOL pinToProcessor(HANDLE process, int processor);

// The folder the kernel describes its processors' places in, laid out as
// /sys/devices/system/cpu; null where the system describes them by a call
// (readProcessorPlaces) instead.
const char* processorTopologyFolder();

// The places of the `count` processors listed, by the system's own call:
// for each, a number naming its core, its last-level cache, its package and
// its NUMA node (equal numbers, one group), -1 where the system does not
// say. FALSE with the error in GetLastError; on Linux, whose folder
// describes them, always (ENOSYS).
BOOL readProcessorPlaces(const int* processors, int count, int* core, int* cache, int* package, int* node);

// Confines the held child of `process` to the `count` processors listed,
// whatever their numbers; on Windows they must lie in the one group a mask
// names (0 to 63), or the call fails with ERROR_INVALID_PARAMETER.
BOOL pinToProcessors(HANDLE process, const int* processors, int count);

#endif
