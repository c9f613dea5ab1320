// A folder a tool writes its files in, made whole as `mkdir -p` makes it:
// --results a/b/c makes a, a/b and a/b/c where they are not there yet.
#ifndef TOOLS_FOLDER_PATH_H
#define TOOLS_FOLDER_PATH_H

#include <string>

namespace tools {

// The first of `path` and the folders above it, from the top down, where
// something other than a folder (a file) is, so that no folder can be made
// there: said as such, rather than as the system's "File exists". Empty
// when there is none.
std::string fileInTheWay(const std::string& path);

// Makes the folder `path` and each folder above it that is missing, from
// the top down. 0, or the system's code of the first make that failed; the
// folders made before it stay.
int makeFolderPath(const std::string& path);

}  // namespace tools

#endif
