#include "cluster/relayed_lines.h"

#include <cerrno>
#include <cstdio>

#include "cluster/cluster_report.h"

namespace cluster {

void writeRelayedOutput(const std::string& line, OutputFailure* output) {
    if (output->failed) return;
    errno = 0;
    bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
    DWORD error = 0;
    if (written || !takeOutputFailure(output, &error)) return;
    // A write the C library failed without the system's word has failed all the same.
    reportFailure("writing standard output", error != 0 ? static_cast<int>(error) : EIO);
}

void writeRelayedError(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace cluster
