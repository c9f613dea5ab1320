/*
 * Rebuilds the exact write-failure report from the error code found in captured text, and names
 * the output faults.
 */
#include <cstdlib>

#include "support/child_process.h"

std::string writeReportIn(const std::string& err) {
    const std::string head = "\nWriteFile failed on error ";
    std::string::size_type at = err.find(head);
    if (at == std::string::npos) return "";
    // atoi stops at the colon: "28: ..." gives 28, and systemErrorText supplies the wording anew.
    int code = std::atoi(err.c_str() + at + head.size());
    return head + std::to_string(code) + ": " + systemErrorText(code) + "\n";
}

const NamedOutputFault kOutputFaults[4] = {
    {"a file open for reading only", OutputFault::readOnly},
    {"a pipe whose reader is gone", OutputFault::readerGone},
    {"a full device", OutputFault::deviceFull},
    {"a full non-blocking pipe", OutputFault::pipeFull},
};
