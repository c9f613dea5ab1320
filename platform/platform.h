// What a handle is, and the process, processor-affinity, wait and error-text
// operations the scheduler is written against.
//
// On Windows these are the system's own. On Linux this header declares the
// same small set under the same names and types, implemented by the files of
// platform/linux/, a file to each concern; CMake knows no other system. This
// is the only file of the project that asks which system it is built for.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>

// The system's code for the C runtime's last failed write on a stream: the
// runtime keeps it beside errno, which holds only its own mapping of it.
inline DWORD lastStreamError() { return static_cast<DWORD>(_doserrno); }

// The code of a failed input or output that its call gave no reason for (a
// short write that left the C runtime's codes as they were).
constexpr DWORD kUnsaidIoError = ERROR_IO_DEVICE;

// How a line of text ends in a file written byte for byte.
#define TEXT_LINE_END "\r\n"

#else

#include <cerrno>
#include <cstdint>

typedef int BOOL;
typedef unsigned int UINT;
typedef std::uint32_t DWORD;
typedef std::uintptr_t DWORD_PTR;
typedef DWORD_PTR* PDWORD_PTR;
typedef void* HANDLE;
typedef void* HLOCAL;
typedef void* LPVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef const void* LPCVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define CREATE_SUSPENDED 0x00000004u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u

#define STARTF_USESTDHANDLES 0x00000100u
#define STILL_ACTIVE 259u
#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u

#define LANG_USER_DEFAULT 0x0400u

#define LOCKFILE_FAIL_IMMEDIATELY 0x00000001u
#define LOCKFILE_EXCLUSIVE_LOCK 0x00000002u
#define MAXDWORD 0xFFFFFFFFu

// The place in a file an operation starts at; only Offset and OffsetHigh
// are read here.
struct OVERLAPPED {
    DWORD Offset;
    DWORD OffsetHigh;
};
typedef OVERLAPPED* LPOVERLAPPED;

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// `cb`, and with STARTF_USESTDHANDLES in `dwFlags` the three standard
// handles, which must be file handles (GetStdHandle, or the batch's files).
struct STARTUPINFOA {
    DWORD cb;
    DWORD dwFlags;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
typedef STARTUPINFOA* LPSTARTUPINFOA;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();
BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR processMask, PDWORD_PTR systemMask);
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                    LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                    DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                    LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation);
BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR processMask);
DWORD ResumeThread(HANDLE thread);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// An ended child's exit code, or STILL_ACTIVE. A child that a signal ended
// reports kExitCodeBySignal plus the signal's number (exitCodeSignal in
// platform/batch_system.h tells the two apart on every system).
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
HANDLE GetStdHandle(DWORD which);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds);
BOOL CloseHandle(HANDLE object);
DWORD GetLastError();
void SetLastError(DWORD code);
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a LPSTR* that
// receives text allocated here and released with LocalFree.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                     LPSTR buffer, DWORD size, void* arguments);
HLOCAL LocalFree(HLOCAL memory);
// An advisory lock of the whole file (Offset 0, a length of MAXDWORD and
// MAXDWORD) only; any other range fails with EINVAL. A lock held by another
// fails with EWOULDBLOCK under LOCKFILE_FAIL_IMMEDIATELY.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD lengthLow, DWORD lengthHigh,
                LPOVERLAPPED overlapped);

// The system's code for the C library's last failed write on a stream.
inline DWORD lastStreamError() { return static_cast<DWORD>(errno); }

// The code of a failed input or output that its call gave no reason for (a
// short write that left errno as it was).
constexpr DWORD kUnsaidIoError = EIO;

// How a line of text ends in a file written byte for byte.
#define TEXT_LINE_END "\n"

#endif

#endif
