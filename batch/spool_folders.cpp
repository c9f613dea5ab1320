#include "batch/spool_folders.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/batch_system.h"
#include "platform/journal_file.h"
#include "report/failure.h"

namespace batch {

const char kSpoolFolderPrefix[] = "scheduler-batch-";

namespace {

// The file whose lock makes a folder its run's.
const char kHeldName[] = "held";

// A folder changed this recently may be one whose run has not yet taken
// its lock.
constexpr auto kSettled = std::chrono::minutes(1);

// Whether the folder at `folder` is no run's: its lock's file there and
// free. The lock taken to find it out is let go at once.
bool isStale(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path held = folder / kHeldName;
    if (!std::filesystem::is_regular_file(held, error)) return false;
    auto changed = std::filesystem::last_write_time(folder, error);
    if (error || std::filesystem::file_time_type::clock::now() - changed < kSettled) return false;
    std::FILE* file = openJournal(held.string().c_str());
    if (file == nullptr) return false;
    bool free = lockWholeFile(file, true) != FALSE;
    std::fclose(file);
    return free;
}

}  // namespace

bool makeSpoolFolder(const std::string& path, std::FILE** held) {
    if (!makeFolder(path.c_str())) {
        report::reportFailure(report::lastFailure("making the spool folder of the jobs' output " + path));
        return false;
    }
    std::string lock = path + "/" + kHeldName;
    *held = openJournal(lock.c_str());
    if (*held == nullptr || !lockWholeFile(*held, true)) {
        report::reportFailure(report::lastFailure("locking the spool folder of the jobs' output " + lock));
        if (*held != nullptr) std::fclose(*held);
        *held = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        return false;
    }
    return true;
}

int removeStaleSpoolFolders(const std::string& temporary) {
    std::error_code error;
    std::vector<std::filesystem::path> stale;
    for (std::filesystem::directory_iterator entry(temporary, error), end; !error && entry != end;
         entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (name.rfind(kSpoolFolderPrefix, 0) != 0 || !entry->is_directory(error)) continue;
        if (isStale(entry->path())) stale.push_back(entry->path());
    }
    int removed = 0;
    for (const std::filesystem::path& folder : stale) {
        std::error_code ignored;
        if (std::filesystem::remove_all(folder, ignored) > 0) ++removed;
    }
    return removed;
}

}  // namespace batch
