/*
 * Reads a file's bytes unchanged; one that can't be opened gives "".
 */
#include <fstream>
#include <sstream>

#include "support/child_process.h"

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}
