#include "tools/folder_path.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/batch_system.h"
#include "platform/platform.h"

namespace tools {

namespace {

// Each level of `path` below its root ("/", "C:\"), which is there: a/b/c
// is a, a/b and a/b/c.
std::vector<std::string> levelsOf(const std::string& path) {
    std::filesystem::path whole(path);
    std::filesystem::path level = whole.root_path();
    std::vector<std::string> levels;
    for (const std::filesystem::path& part : whole.relative_path()) {
        if (part.empty()) continue;
        level /= part;
        levels.push_back(level.string());
    }
    return levels;
}

}  // namespace

std::string fileInTheWay(const std::string& path) {
    for (const std::string& level : levelsOf(path)) {
        std::error_code ignored;
        std::filesystem::file_status status = std::filesystem::status(level, ignored);
        if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return level;
    }
    return "";
}

// makeFolder finds a level that is a folder already made, and gives the
// system's own code for one it cannot make.
int makeFolderPath(const std::string& path) {
    for (const std::string& level : levelsOf(path)) {
        if (!makeFolder(level.c_str())) return static_cast<int>(GetLastError());
    }
    return 0;
}

}  // namespace tools
