// The folders of held output in the system's temporary folder: each is its
// run's by a lock on a file in it, held for as long as the run lives, which
// the system lets go of however the run ends (SIGKILL, a crash, a power
// cut). So a folder that a run ended without removing is found by the next
// run, and removed.
#ifndef BATCH_SPOOL_FOLDERS_H
#define BATCH_SPOOL_FOLDERS_H

#include <cstdio>
#include <string>

namespace batch {

// The name every spool folder starts with.
extern const char kSpoolFolderPrefix[];

// Makes the spool folder `path` and takes its lock, in `*held` until the run
// closes it. False with the failure said.
bool makeSpoolFolder(const std::string& path, std::FILE** held);

// Removes, in `temporary`, each spool folder whose lock no run holds: that
// of a run ended before it could remove its own. A folder without the lock's
// file, or changed within the last minute, is left: a run that has just made
// it takes its lock right after. Returns how many were removed.
int removeStaleSpoolFolders(const std::string& temporary);

}  // namespace batch

#endif
