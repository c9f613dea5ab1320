// Running a built program as a real process from a test, and what differs
// between the systems the tests run on.
#ifndef TESTS_SUPPORT_CHILD_PROCESS_H
#define TESTS_SUPPORT_CHILD_PROCESS_H

#include <filesystem>
#include <string>
#include <vector>

struct ProgramRun {
    int status;       // exit status; 128 + the signal's number if one ended it
    std::string out;  // standard output; both streams in order when merged
    std::string err;
};

// A standard output that the program cannot write.
enum class OutputFault {
    none,
    readOnly,    // a file opened for reading only
    readerGone,  // a pipe whose reader has closed it, with SIGPIPE ignored where there is one
    deviceFull,  // a device on which every write finds no space (/dev/full)
    pipeFull,    // a non-blocking pipe that is full and that no one reads
};

struct RunOptions {
    std::vector<int> processors;  // when not empty, the only processors the program may use
    bool mergeStreams = false;    // standard error into the same file as standard output
    bool emptySearchPath = false; // the program sees a PATH that finds nothing
    OutputFault outputFault = OutputFault::none;  // with a fault, `out` of the run stays empty
    int deadlineSeconds = 40;     // after this (times the build's hang-guard factor) the program is killed
};

// Every fault, named, for a table of cases.
struct NamedOutputFault {
    const char* name;
    OutputFault fault;
};
extern const NamedOutputFault kOutputFaults[4];

// Whether runProgram can give a program `fault` on this system.
bool canMakeOutputFault(OutputFault fault);

// The system's text for error `code`, as a failure report shows it.
std::string systemErrorText(int code);

// The one report of a failed write on standard output that `err` must be,
// with the error code that `err` names: "\nWriteFile failed on error N: "
// and the system's text for N. Empty when `err` names no code.
std::string writeReportIn(const std::string& err);

// Runs `arguments` (the program's path first) and waits for it to end.
ProgramRun runProgram(const std::vector<std::string>& arguments, const RunOptions& options);

void setEnvironmentVariable(const char* name, const char* value);

// The system's text for "file not found" (error 2), as a failure report shows it.
extern const char* const kFileNotFoundText;

// The whole content of the file at `path`, byte for byte; empty when it
// cannot be read.
std::string readWhole(const std::filesystem::path& path);

// `raw` with every kLineEnd made "\n", so that the same expected texts hold
// on every system. A doubled carriage return survives this, and fails.
std::string withNewlineEnds(const std::string& raw);

// Runs `program` with `arguments` and gives its output with every kLineEnd
// made "\n", as the tests' expected texts are written.
ProgramRun runAsText(const std::string& program, const std::vector<std::string>& arguments,
                     const RunOptions& options);

// The file name ending of executables.
extern const char* const kExecutableSuffix;

// How a line ends on the standard streams of the programs under test.
extern const char* const kLineEnd;

// The processors among 0 to 15 that this test process may use, lowest first.
std::vector<int> usableProcessors();

#endif
