/*
 * Builds the processor list from the requested count alone or from what the platform reports,
 * printing any trouble to stderr itself; on false the list is left empty.
 */
#include "tools/batch_processors.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/batch_system.h"
#include "report/failure.h"

namespace tools {

bool batchProcessors(const char* program, int requested, const char* instead, std::vector<int>* processors) {
    processors->clear();
    // Not held to the platform's capacity: 4 gives 0, 1, 2, 3 on whatever machine this is.
    if (requested > 0) {
        for (int n = 0; n < requested; ++n) processors->push_back(n);
        return true;
    }
    int capacity = maxBatchProcessors();
    processors->resize(static_cast<std::size_t>(capacity));
    int count = readOwnProcessors(processors->data(), capacity);
    if (count < 0) {
        std::fputs(report::failureLine(program, report::lastFailure("GetProcessAffinityMask")).c_str(), stderr);
        processors->clear();
        return false;
    }
    if (count > capacity) {
        std::fprintf(stderr, "%s: %d processors are usable; the batch runs on the lowest %d\n", program, count,
                     capacity);
        // Cut before the resize below: with room for 64 and a count of 80, resizing to 80 would
        // add 16 zeros, each naming processor 0 again.
        count = capacity;
    }
    processors->resize(static_cast<std::size_t>(count));
    if (count == 0) {
        std::fprintf(stderr, "%s: no processor is usable, so %s\n", program, instead);
        return false;
    }
    return true;
}

}  // namespace tools
