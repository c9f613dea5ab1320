// Running a built program as a real process on Windows (natively or under
// wine), and what the tests expect of Windows.
#include "support/child_process.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"
#include "support/hang_guard.h"

namespace {

// The system's text for `code`, without the line end it comes with, in the
// language a failure report of the scheduler uses. Empty if there is none:
// then the scheduler reports "unknown error", and a test expecting this text
// fails.
const char* systemText(DWORD code) {
    static char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, LANG_USER_DEFAULT, text,
                                  static_cast<DWORD>(sizeof text), nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    text[length] = '\0';
    return text;
}

// One argument as the C runtime's command-line parser reads it back: quoted
// when it holds a blank or a quote or is empty, with the backslashes before a
// quote (and before the closing quote) doubled.
std::string quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string result = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') backslashes = backslashes * 2 + 1;
        result.append(backslashes, '\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, '\\');
    result += '"';
    return result;
}

std::string commandLineOf(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + quoted(argument);
    return line;
}

std::string upperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string variableName(const std::string& variable) {
    // Names like "=C:" (a drive's current directory) begin with '='.
    std::string::size_type equals = variable.find('=', 1);
    return upperCase(variable.substr(0, equals));
}

// This process's environment with PATH set to the system directory, which
// holds no job program. The system keeps the block sorted by name without
// regard to case, as CreateProcess wants it; PATH goes in at its place.
std::string environmentWithoutSearchPath() {
    char systemDirectory[MAX_PATH] = "";
    GetSystemDirectoryA(systemDirectory, MAX_PATH);
    const std::string searchPath = std::string("PATH=") + systemDirectory + '\0';

    std::string environment;
    bool placed = false;
    LPCH block = GetEnvironmentStringsA();
    for (const char* entry = block; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
        std::string name = variableName(entry);
        if (!placed && name >= "PATH") {
            environment += searchPath;
            placed = true;
        }
        if (name != "PATH") environment += std::string(entry) + '\0';
    }
    if (block != nullptr) FreeEnvironmentStringsA(block);
    if (!placed) environment += searchPath;
    environment += '\0';
    return environment;
}

std::string temporaryFileName() {
    char folder[MAX_PATH] = "";
    char name[MAX_PATH] = "";
    GetTempPathA(MAX_PATH, folder);
    GetTempFileNameA(folder, "sch", 0, name);
    return name;
}

HANDLE inheritableFile(const char* name, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inheritable = {};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inheritable, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string failure(const char* operation) {
    return std::string("runProgram: ") + operation + " failed on error " + std::to_string(GetLastError());
}

// The faulty standard output, inheritable as STARTF_USESTDHANDLES wants it:
// a file opened for reading only, or a pipe whose read end has been closed.
HANDLE faultyOutput(OutputFault fault, const std::string& fileName) {
    if (fault == OutputFault::readOnly) return inheritableFile(fileName.c_str(), GENERIC_READ, CREATE_ALWAYS);
    SECURITY_ATTRIBUTES inheritable = {};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (fault != OutputFault::readerGone || !CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        return INVALID_HANDLE_VALUE;
    }
    CloseHandle(readEnd);
    return writeEnd;
}

}  // namespace

bool canMakeOutputFault(OutputFault fault) {
    return fault == OutputFault::none || fault == OutputFault::readOnly || fault == OutputFault::readerGone;
}

std::string systemErrorText(int code) { return systemText(static_cast<DWORD>(code)); }

const char* const kFileNotFoundText = systemText(ERROR_FILE_NOT_FOUND);
const char* const kExecutableSuffix = ".exe";
// What a text-mode C stream makes of "\n" on Windows.
const char* const kLineEnd = "\r\n";

// The exit status is the program's exit code as an int; Windows has no
// signals, and a program ended by an exception has that exception's code
// (0xC0000005 and the like, negative here).
ProgramRun runProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
    ProgramRun run{-1, "", ""};
    std::string outName = temporaryFileName();
    std::string errName = temporaryFileName();
    HANDLE input = inheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = options.outputFault == OutputFault::none
                     ? inheritableFile(outName.c_str(), GENERIC_WRITE, CREATE_ALWAYS)
                     : faultyOutput(options.outputFault, outName);
    HANDLE err = options.mergeStreams ? out : inheritableFile(errName.c_str(), GENERIC_WRITE, CREATE_ALWAYS);

    STARTUPINFOA startupInfo = {};
    startupInfo.cb = sizeof startupInfo;
    startupInfo.dwFlags = STARTF_USESTDHANDLES;
    startupInfo.hStdInput = input;
    startupInfo.hStdOutput = out;
    startupInfo.hStdError = err;

    std::string commandLine = commandLineOf(arguments);
    std::string environment;
    std::string directory;
    if (options.emptySearchPath) {
        environment = environmentWithoutSearchPath();
        // Windows looks for a program in the current directory too: the
        // program's own directory, searched first anyway, stands in for
        // whatever directory the tests were started in.
        directory = std::filesystem::path(arguments[0]).parent_path().string();
    }
    // Held until pinned, so that none of its code runs on other processors.
    DWORD flags = options.processors.empty() ? 0 : CREATE_SUSPENDED;
    PROCESS_INFORMATION created = {};
    if (input == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        run.err = failure("CreateFile");
    } else if (!CreateProcessA(arguments[0].c_str(), &commandLine[0], nullptr, nullptr, TRUE, flags,
                               environment.empty() ? nullptr : &environment[0],
                               directory.empty() ? nullptr : directory.c_str(), &startupInfo,
                               &created)) {
        run.err = failure("CreateProcess");
    }
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != out && err != INVALID_HANDLE_VALUE) CloseHandle(err);

    if (created.hProcess != nullptr) {
        DWORD_PTR mask = 0;
        for (int cpu : options.processors) mask |= DWORD_PTR{1} << cpu;
        if (flags & CREATE_SUSPENDED) {
            if (!SetProcessAffinityMask(created.hProcess, mask)) {
                run.err = failure("SetProcessAffinityMask");
                TerminateProcess(created.hProcess, 1);
            } else if (ResumeThread(created.hThread) == 0xFFFFFFFFu) {
                run.err = failure("ResumeThread");
                TerminateProcess(created.hProcess, 1);
            }
        }
        // Longer than any program a test runs takes, shorter than CTest's
        // limit for a test: a program that hangs is ended, and with it, by
        // its kill-on-close job, whatever it started; its test fails rather
        // than being killed with the program left running.
        const std::chrono::seconds guard = hangGuard(options.deadlineSeconds);
        const DWORD deadlineMs = static_cast<DWORD>(guard.count()) * 1000;
        if (WaitForSingleObject(created.hProcess, deadlineMs) != WAIT_OBJECT_0) {
            if (run.err.empty()) {
                run.err = "the program had not ended after " + std::to_string(guard.count()) + " s and was ended";
            }
            TerminateProcess(created.hProcess, 1);
            WaitForSingleObject(created.hProcess, INFINITE);
        }
        DWORD code = 0;
        if (run.err.empty() && GetExitCodeProcess(created.hProcess, &code)) {
            run.status = static_cast<int>(code);
        }
        CloseHandle(created.hThread);
        CloseHandle(created.hProcess);
        if (run.err.empty()) {
            run.out = readWhole(outName);
            run.err = readWhole(errName);
        }
    }
    DeleteFileA(outName.c_str());
    DeleteFileA(errName.c_str());
    return run;
}

void setEnvironmentVariable(const char* name, const char* value) {
    // The C runtime's copy, for getenv here, and the system's, which
    // CreateProcess hands to children.
    _putenv_s(name, value);
    SetEnvironmentVariableA(name, value);
}
