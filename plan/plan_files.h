// The files scheduler-plan writes its chart and CSV to, or standard output.
#ifndef PLAN_PLAN_FILES_H
#define PLAN_PLAN_FILES_H

#include <cstdio>
#include <string>

namespace plan {

// Opens `path` to receive `what` ("chart", "CSV"), or standard output for
// "-", or reports in one line why it cannot. Done before any run, so that a
// path that cannot be written fails at once instead of after the whole run.
std::FILE* openPlanFile(const char* what, const char* path);

// Writes the whole of `text` and closes `file` (standard output is flushed
// instead), or reports in one line why it could not.
bool writePlanFile(std::FILE* file, const char* what, const char* path, const std::string& text);

}  // namespace plan

#endif
