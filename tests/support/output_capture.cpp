/*
 * Redirects a stream at descriptor level, so that writes bypassing stdio are caught too. The
 * OutputCapture from beginCapture carries the saved descriptor and file path to endCapture, which
 * restores the stream before reading and removing the file.
 */
#include "support/output_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// The pid separates processes, the counter captures within one.
std::string capturePath() {
    static std::atomic<int> next{0};
    std::string name = "output-capture-" + std::to_string(getpid()) + "-" + std::to_string(next++) + ".txt";
    return (std::filesystem::temp_directory_path() / name).string();
}

}  // namespace

OutputCapture beginCapture(std::FILE* stream) {
    OutputCapture capture = {stream, -1, capturePath()};
    // Text still buffered here would otherwise land in the capture file.
    std::fflush(stream);
    std::FILE* file = std::fopen(capture.path.c_str(), "w");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot create " << capture.path;
        return capture;
    }
    int fd = fileno(stream);
    capture.saved = dup(fd);
    if (capture.saved < 0 || dup2(fileno(file), fd) < 0) ADD_FAILURE() << "cannot redirect descriptor " << fd;
    std::fclose(file);
    return capture;
}

std::string endCapture(OutputCapture* capture) {
    // Flushed before the descriptor is restored, or the buffered tail would miss the file.
    std::fflush(capture->stream);
    if (capture->saved >= 0) {
        dup2(capture->saved, fileno(capture->stream));
        close(capture->saved);
        capture->saved = -1;
    }
    std::ifstream in(capture->path);
    std::stringstream text;
    text << in.rdbuf();
    std::error_code ignored;
    std::filesystem::remove(capture->path, ignored);
    return text.str();
}
