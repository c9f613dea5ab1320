#include "tools/file_uses.h"

#include <filesystem>
#include <system_error>

#include "platform/journal_file.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

// Where a path leads: the file's identity when it is there, else the path
// made absolute and plain, which is all a file yet to be made has.
struct Place {
    bool exists = false;
    FileIdentity identity;
    fs::path path;
};

Place placeOf(const std::string& path) {
    Place place;
    place.exists = readFileIdentity(path.c_str(), &place.identity) != FALSE;
    std::error_code ignored;
    place.path = fs::absolute(fs::path(path), ignored).lexically_normal();
    // "res/" and "res" are one folder.
    if (!place.path.has_filename() && place.path.has_relative_path()) place.path = place.path.parent_path();
    return place;
}

bool samePlace(const Place& a, const Place& b) {
    if (a.exists && b.exists) return a.identity.device == b.identity.device && a.identity.index == b.identity.index;
    return !a.exists && !b.exists && a.path == b.path;
}

bool writes(FileAccess access) { return access == FILE_REPLACED || access == FILE_APPENDED; }

}  // namespace

std::string findOverwrite(const std::vector<FileUse>& uses) {
    std::vector<const FileUse*> read;
    std::vector<Place> readPlaces;
    for (const FileUse& use : uses) {
        if (writes(use.access)) continue;
        read.push_back(&use);
        readPlaces.push_back(placeOf(use.path));
    }
    if (read.empty()) return "";
    for (const FileUse& use : uses) {
        if (!writes(use.access)) continue;
        Place place = placeOf(use.path);
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (use.access == FILE_APPENDED && read[i]->access == FILE_READ_JOBLOG) continue;
            if (!samePlace(place, readPlaces[i])) continue;
            return use.path + " is " + read[i]->use + " and would be written as " + use.use;
        }
    }
    return "";
}

bool liesInFolder(const std::string& path, const std::string& folder) {
    std::error_code ignored;
    fs::path parent = fs::absolute(fs::path(path), ignored).lexically_normal().parent_path();
    return samePlace(placeOf(parent.string()), placeOf(folder));
}

std::string findBatchOverwrite(const BatchFiles& files, const std::vector<int>& numbers) {
    const std::string& joblog = files.resume.empty() ? files.joblog : files.resume;
    if (!files.resultsFolder.empty() && !joblog.empty() && liesInFolder(joblog, files.resultsFolder)) {
        return "the joblog " + joblog + " lies in the --results folder " + files.resultsFolder +
               ", whose files the jobs write";
    }
    std::vector<FileUse> uses;
    if (!files.jobFile.empty() && files.jobFile != "-") uses.push_back(FileUse{files.jobFile, "the job file", FILE_READ});
    if (!files.history.empty()) uses.push_back(FileUse{files.history, "the joblog of --history", FILE_READ_JOBLOG});
    if (!files.joblog.empty()) uses.push_back(FileUse{files.joblog, "the joblog", FILE_REPLACED});
    if (!files.resume.empty()) uses.push_back(FileUse{files.resume, "the joblog of --resume", FILE_APPENDED});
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
