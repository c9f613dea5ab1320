/*
 * Finds the first file that would be both read and written, and puts the clash into words.
 * findBatchOverwrite turns the file names of a batch into a list of uses and hands it to
 * findOverwrite, which resolves each path to a Place and compares every written one with the read
 * ones through samePlace. Paths are looked up as the file system stands at the time of the call,
 * so the answer is of use only before the outputs are made.
 */
#include "tools/file_uses.h"

#include <filesystem>
#include <system_error>

#include "platform/journal_file.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

// Where a path leads: the file's identity when it is there, else the path
// made absolute and plain, which is all a file yet to be made has. The path
// is made only for a comparison of two missing files, which is rare: a
// batch of many jobs holds each of their results files against its inputs.
struct Place {
    bool exists = false;
    FileIdentity identity;
    std::string path;
};

Place placeOf(const std::string& path) {
    Place place;
    place.exists = readFileIdentity(path.c_str(), &place.identity) != FALSE;
    place.path = path;
    return place;
}

fs::path plainPath(const std::string& path) {
    std::error_code ignored;
    // The path is made plain by its text alone: "a/../res/" in /work becomes /work/res/, and then,
    // with the last slash taken off below, /work/res. A bare root has no relative part and stays
    // as it is.
    fs::path plain = fs::absolute(fs::path(path), ignored).lexically_normal();
    // "res/" and "res" are one folder.
    if (!plain.has_filename() && plain.has_relative_path()) plain = plain.parent_path();
    return plain;
}

bool samePlace(const Place& a, const Place& b) {
    // Two spellings of one existing file match here by device and index together. If just one of
    // the two exists, they cannot be the same file, and the line below gives false.
    if (a.exists && b.exists) return a.identity.device == b.identity.device && a.identity.index == b.identity.index;
    return !a.exists && !b.exists && plainPath(a.path) == plainPath(b.path);
}

bool writes(FileAccess access) { return access == FILE_REPLACED || access == FILE_APPENDED; }

}  // namespace

std::string findOverwrite(const std::vector<FileUse>& uses) {
    std::vector<const FileUse*> read;
    std::vector<Place> readPlaces;
    for (const FileUse& use : uses) {
        // The reads are gathered first, so that a write clashes with a read wherever it stands in
        // the list.
        if (writes(use.access)) continue;
        read.push_back(&use);
        readPlaces.push_back(placeOf(use.path));
    }
    if (read.empty()) return "";
    for (const FileUse& use : uses) {
        if (!writes(use.access)) continue;
        Place place = placeOf(use.path);
        // `read` and `readPlaces` are filled in step, so one index serves both.
        for (std::size_t i = 0; i < read.size(); ++i) {
            // Appending keeps the rows already read, so --history and --resume may name one
            // joblog; --history and --joblog may not, as the latter is replaced.
            if (use.access == FILE_APPENDED && read[i]->access == FILE_READ_JOBLOG) continue;
            if (!samePlace(place, readPlaces[i])) continue;
            return use.path + " is " + read[i]->use + " and would be written as " + use.use;
        }
    }
    return "";
}

bool liesInFolder(const std::string& path, const std::string& folder) {
    // Making the path plain first gives a bare "log.csv" the current folder as its parent. Only
    // the direct parent counts: res/sub/log.csv does not lie in res.
    return samePlace(placeOf(plainPath(path).parent_path().string()), placeOf(folder));
}

std::string findBatchOverwrite(const BatchFiles& files, const std::vector<int>& numbers) {
    const std::string& joblog = !files.resume.empty() ? files.resume : !files.learn.empty() ? files.learn : files.joblog;
    if (!files.resultsFolder.empty() && !joblog.empty() && liesInFolder(joblog, files.resultsFolder)) {
        return "the joblog " + joblog + " lies in the --results folder " + files.resultsFolder +
               ", whose files the jobs write";
    }
    std::vector<FileUse> uses;
    if (!files.jobFile.empty() && files.jobFile != "-") uses.push_back(FileUse{files.jobFile, "the job file", FILE_READ});
    for (const std::string& values : files.valueFiles) {
        if (values != "-") uses.push_back(FileUse{values, "the values file of ::::", FILE_READ});
    }
    if (!files.history.empty()) uses.push_back(FileUse{files.history, "the joblog of --history", FILE_READ_JOBLOG});
    if (!files.joblog.empty()) uses.push_back(FileUse{files.joblog, "the joblog", FILE_REPLACED});
    // Entered as appended alone: a second entry as FILE_READ would make the joblog clash with
    // itself.
    if (!files.resume.empty()) uses.push_back(FileUse{files.resume, "the joblog of --resume", FILE_APPENDED});
    if (!files.learn.empty()) uses.push_back(FileUse{files.learn, "the joblog of --learn", FILE_APPENDED});
    if (!files.resultsFolder.empty()) {
        for (int number : numbers) {
            std::string base = files.resultsFolder + "/" + std::to_string(number);
            std::string job = "job " + std::to_string(number);
            uses.push_back(FileUse{base + ".out", job + "'s output", FILE_REPLACED});
            uses.push_back(FileUse{base + ".err", job + "'s error output", FILE_REPLACED});
        }
    }
    return findOverwrite(uses);
}

}  // namespace tools
