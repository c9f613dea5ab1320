// A child on Windows: an anonymous pipe whose write end alone is
// inheritable, handed to CreateProcess as the child's standard output, and a
// job object that ends the child with this process. Its standard input and
// error are this process's own, and it is always relayed: what else a start
// may ask for is the cluster's, which runs on Linux alone.
#include "tools/child.h"

#include <cstring>
#include <string>

#include "platform/program_paths.h"

namespace tools {

namespace {

// The exit status of a console program ended by Ctrl-C.
const UINT kControlCExitStatus = 0xC000013Au;

// Holds the child while it runs; kill-on-close, so that however this process
// ends, the system's closing of the last handle ends the child. The child's
// own children may leave it silently: the scheduler binds its jobs to itself,
// in a job of its own where jobs nest, and else by assigning each to that
// job, which a process still in this one could not join before Windows 8.
// Either way they end with the scheduler.
HANDLE childJob = nullptr;

report::Failure failed(const char* call, DWORD code) { return report::failureOf(call, static_cast<int>(code)); }

report::Failure makeChildJob() {
    if (childJob != nullptr) return report::Failure{};
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    if (job == nullptr) return failed("CreateJobObject", GetLastError());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        DWORD code = GetLastError();
        CloseHandle(job);
        return failed("SetInformationJobObject", code);
    }
    childJob = job;
    return report::Failure{};
}

// One argument as the C runtime's command-line parser reads it back: quoted
// when it holds a blank or a quote or is empty, with the backslashes before a
// quote (and before the closing quote) doubled.
std::string quoted(const char* argument) {
    if (*argument != '\0' && std::strpbrk(argument, " \t\n\v\"") == nullptr) return argument;
    std::string result = "\"";
    std::size_t backslashes = 0;
    for (const char* c = argument; *c != '\0'; ++c) {
        if (*c == '\\') {
            ++backslashes;
            continue;
        }
        if (*c == '"') backslashes = backslashes * 2 + 1;
        result.append(backslashes, '\\');
        backslashes = 0;
        result += *c;
    }
    result.append(backslashes * 2, '\\');
    result += '"';
    return result;
}

// An inheritable copy of one of this process's standard handles, as
// STARTF_USESTDHANDLES requires of every handle it passes; null when there is
// no such handle, which the child then lacks as well.
HANDLE inheritableCopy(DWORD which) {
    HANDLE own = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

}  // namespace

report::Failure startChild(const ChildStart& start, Child* child) {
    *child = Child{};
    if (start.arguments == nullptr || start.arguments[0] == nullptr) {
        return failed("CreateProcess", ERROR_INVALID_PARAMETER);
    }
    if (start.input != CHILD_INPUT_OWN || start.errorPiped || start.binding != CHILD_RELAYED) {
        return failed("CreateProcess", ERROR_NOT_SUPPORTED);
    }
    const char* const* arguments = start.arguments;
    report::Failure jobError = makeChildJob();
    if (jobError.code != 0) return jobError;
    std::string commandLine;
    for (const char* const* argument = arguments; *argument != nullptr; ++argument) {
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += quoted(*argument);
    }

    SECURITY_ATTRIBUTES inheritable = {};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) return failed("CreatePipe", GetLastError());
    // Inherited, the read end would keep the pipe open for ever in every
    // process the child starts.
    if (!SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0)) {
        DWORD code = GetLastError();
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return failed("SetHandleInformation", code);
    }

    STARTUPINFOA startupInfo = {};
    startupInfo.cb = sizeof startupInfo;
    startupInfo.dwFlags = STARTF_USESTDHANDLES;
    startupInfo.hStdInput = inheritableCopy(STD_INPUT_HANDLE);
    startupInfo.hStdOutput = writeEnd;
    startupInfo.hStdError = inheritableCopy(STD_ERROR_HANDLE);
    // Held until it is in the job, so that none of it runs outside.
    PROCESS_INFORMATION created = {};
    BOOL started = CreateProcessA(arguments[0], &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                                  nullptr, &startupInfo, &created);
    DWORD code = GetLastError();
    const char* call = "CreateProcess";
    if (started && (!AssignProcessToJobObject(childJob, created.hProcess) ||
                    ResumeThread(created.hThread) == 0xFFFFFFFFu)) {
        code = GetLastError();
        TerminateProcess(created.hProcess, 1);
        WaitForSingleObject(created.hProcess, INFINITE);
        CloseHandle(created.hThread);
        CloseHandle(created.hProcess);
        started = FALSE;
    }
    // The child holds its own copies now; this one of the write end would
    // keep the pipe from ever reporting its end.
    CloseHandle(writeEnd);
    if (startupInfo.hStdInput != nullptr) CloseHandle(startupInfo.hStdInput);
    if (startupInfo.hStdError != nullptr) CloseHandle(startupInfo.hStdError);
    if (!started) {
        CloseHandle(readEnd);
        return failed(call, code);
    }
    CloseHandle(created.hThread);
    child->process = reinterpret_cast<std::intptr_t>(created.hProcess);
    child->output = reinterpret_cast<std::intptr_t>(readEnd);
    return report::Failure{};
}

report::Failure readChild(Child* child, ChildStream stream, char* buffer, std::size_t size, std::size_t* got) {
    *got = 0;
    std::intptr_t end = stream == CHILD_OUTPUT ? child->output : child->error;
    if (end == kNoEnd) return failed("ReadFile", ERROR_INVALID_HANDLE);
    DWORD count = 0;
    DWORD asked = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(size);
    if (ReadFile(reinterpret_cast<HANDLE>(end), buffer, asked, &count, nullptr)) {
        *got = count;
        return report::Failure{};
    }
    // Every writer has closed its end: the end of the output, not a failure.
    DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE) return report::Failure{};
    return failed("ReadFile", code);
}

void closeChildStream(Child* child, ChildStream stream) {
    std::intptr_t* end = stream == CHILD_OUTPUT ? &child->output : &child->error;
    if (*end != kNoEnd) CloseHandle(reinterpret_cast<HANDLE>(*end));
    *end = kNoEnd;
}

report::Failure finishChild(Child* child, int* status, int* interrupt) {
    // A console control event reaches the child itself and ends this
    // process at once: nothing is ever passed on here.
    if (interrupt != nullptr) *interrupt = 0;
    closeChildStream(child, CHILD_OUTPUT);
    closeChildStream(child, CHILD_ERROR);
    if (child->process == 0) return failed("WaitForSingleObject", ERROR_INVALID_HANDLE);
    HANDLE process = reinterpret_cast<HANDLE>(child->process);
    DWORD code = 0;
    const char* call = "WaitForSingleObject";
    BOOL finished = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0;
    if (finished) {
        call = "GetExitCodeProcess";
        finished = GetExitCodeProcess(process, &code);
    }
    DWORD error = GetLastError();
    CloseHandle(process);
    child->process = 0;
    if (!finished) return failed(call, error);
    *status = static_cast<int>(code);
    return report::Failure{};
}

void endByInterrupt(int interrupt) {
    (void)interrupt;
    TerminateProcess(GetCurrentProcess(), kControlCExitStatus);
    ExitProcess(kControlCExitStatus);
}

report::Failure findProgramBesideSelf(const char* name, char* path, std::size_t size) {
    const char* own = ownDirectory();
    if (own == nullptr) return failed("GetModuleFileName", GetLastError());
    if (std::strlen(own) + std::strlen(name) + sizeof ".exe" > size) {
        return failed("GetModuleFileName", ERROR_INSUFFICIENT_BUFFER);
    }
    std::strcpy(path, own);
    std::strcat(path, name);
    std::strcat(path, ".exe");
    return report::Failure{};
}

}  // namespace tools
