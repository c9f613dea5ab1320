/*
 * Finds where each processor sits from one source per call: a folder if one is named, otherwise
 * the system. A folder that cannot be read does not lead to the system call; either failure ends
 * in places made from the processor numbers alone.
 */
#include "dispatch/processor_places.h"

#include <cstdlib>

#include "platform/batch_system.h"
#include "report/error_reporter.h"

namespace {

bool readSystemPlaces(const std::vector<int>& processors, std::vector<ProcessorPlace>* places, std::string* why) {
    std::size_t count = processors.size();
    std::vector<int> core(count), cache(count), package(count), node(count);
    if (!readProcessorPlaces(processors.data(), static_cast<int>(count), core.data(), cache.data(), package.data(),
                             node.data())) {
        char text[512];
        // Saved before the calls below can replace the thread's last error.
        DWORD error = GetLastError();
        errorTextOf(error, text, sizeof text);
        *why = std::string("GetLogicalProcessorInformationEx failed on error ") + std::to_string(error) + ": " + text;
        return false;
    }
    places->assign(count, ProcessorPlace());
    for (std::size_t i = 0; i < count; ++i) {
        (*places)[i] = ProcessorPlace{processors[i], core[i], cache[i], package[i], node[i]};
    }
    return true;
}

}  // namespace

std::vector<ProcessorPlace> readProcessorTopology(const std::vector<int>& processors, std::string* why) {
    std::vector<ProcessorPlace> places;
    const char* given = std::getenv(kTopologyVariable);
    // A variable set to an empty string counts as unset.
    const char* folder = given != nullptr && *given != '\0' ? given : processorTopologyFolder();
    bool read = folder != nullptr ? readTopologyFolder(folder, processors, &places, why)
                                  : readSystemPlaces(processors, &places, why);
    // Whatever a failed read left in `places` is dropped here.
    return read ? places : placesByNumber(processors);
}
