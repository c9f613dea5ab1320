// The files a tool reads and the files it writes, held against each other
// before it does anything, so that no output is ever written over an input:
// the same file by device and inode (volume and index on Windows) where it
// is there, by path where it is not.
#ifndef TOOLS_FILE_USES_H
#define TOOLS_FILE_USES_H

#include <string>
#include <vector>

namespace tools {

enum FileAccess {
    FILE_READ,         // read whole before anything is written
    FILE_READ_JOBLOG,  // a joblog read whole before anything is written; appending to it keeps what was read
    FILE_REPLACED,     // made anew, what it held lost
    FILE_APPENDED,     // written after what it holds
};

struct FileUse {
    std::string path;
    std::string use;  // in words, for the message: "the job file", "job 3's output"
    FileAccess access = FILE_READ;
};

// "" when no file written is a file read; otherwise the one line that says
// the first clash, naming both uses and the path: a replaced file that is
// read, or an appended one that is read but as a joblog.
std::string findOverwrite(const std::vector<FileUse>& uses);

// Whether the file at `path` would be in the folder `folder`, which may not
// be there yet: its parent is that folder.
bool liesInFolder(const std::string& path, const std::string& folder);

// The files of a batch of commands, as scheduler-batch and scheduler-cluster
// take them: empty for none; a job file of "-" is standard input.
struct BatchFiles {
    std::string jobFile;
    std::vector<std::string> valueFiles;  // the files of `::::`, read; "-" is standard input
    std::string history;        // read
    std::string joblog;         // replaced
    std::string resume;         // read, then appended to
    std::string learn;          // read, then appended to
    std::string resultsFolder;  // job N writes N.out and N.err in it
};

// "" or the one line that says the first clash among `files`, for the jobs
// of `numbers`: an output written over an input, or the joblog in the
// results folder.
std::string findBatchOverwrite(const BatchFiles& files, const std::vector<int>& numbers);

}  // namespace tools

#endif
