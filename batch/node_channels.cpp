#include "batch/node_channels.h"

#include <cstdio>
#include <vector>

#include "core/node_records.h"
#include "platform/batch_system.h"
#include "report/failure.h"

namespace batch {

void writeNodeRecord(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

namespace {

// How much one read takes.
constexpr DWORD kReadSize = 64u << 10;

// Passes on one read of the jobs' standard error: how many bytes, 0 at its
// end, -1 with none there now, -2 when the read failed, said.
long passOnce(NodeChannels* channels) {
    std::vector<char> buffer(kReadSize);
    long got = 0;
    if (!readAvailable(channels->errorsRead, buffer.data(), kReadSize, &got)) {
        report::reportFailure(report::lastFailure("reading the standard error of a node's jobs"));
        return -2;
    }
    if (got <= 0) return got;
    for (const std::string& record : textRecords(channels->token, buffer.data(), static_cast<std::size_t>(got))) {
        writeNodeRecord(record);
    }
    return got;
}

}  // namespace

bool openNodeChannels(NodeChannels* channels, const std::string& token) {
    channels->token = token;
    channels->share = GetStdHandle(STD_INPUT_HANDLE);
    if (!createOutputPipe(&channels->errorsRead, &channels->errorsWrite)) {
        report::reportFailure(report::lastFailure("making the pipe for the standard error of a node's jobs"));
        channels->errorsRead = channels->errorsWrite = nullptr;
        return false;
    }
    return true;
}

bool takeShareJob(NodeChannels* channels, bool splitWords, BatchJob* job, bool* taken, bool* ended,
                  std::string* error) {
    *taken = false;
    *ended = false;
    std::size_t end = channels->shareBuffer.find('\n');
    if (end == std::string::npos) {
        // The rest of an ended share is its last line.
        if (!channels->shareAtEnd) return true;
        if (channels->shareBuffer.empty()) {
            *ended = true;
            return true;
        }
        end = channels->shareBuffer.size();
    }
    std::string line = channels->shareBuffer.substr(0, end);
    channels->shareBuffer.erase(0, end < channels->shareBuffer.size() ? end + 1 : end);
    ++channels->shareLines;
    if (!readShareLine(line, splitWords, channels->shareLines, job, error)) return false;
    *taken = true;
    return true;
}

namespace {

// The login host's halt line, at a line's start: a job's line starts with
// its number. What follows it is no part of the share.
void takeHaltLine(NodeChannels* channels) {
    static const char kHalt[] = "halt ";
    std::string& buffer = channels->shareBuffer;
    std::size_t at = buffer.compare(0, sizeof kHalt - 1, kHalt) == 0 ? 0 : buffer.find(std::string("\n") + kHalt);
    if (at == std::string::npos) return;
    std::size_t begin = at == 0 ? 0 : at + 1;
    std::size_t end = buffer.find('\n', begin);
    if (end == std::string::npos) return;
    channels->halt = buffer.substr(begin + sizeof kHalt - 1, end - begin - (sizeof kHalt - 1));
    buffer.erase(begin);
    channels->shareAtEnd = true;
}

}  // namespace

bool readShare(NodeChannels* channels) {
    std::vector<char> buffer(kReadSize);
    long got = 0;
    if (!readAvailable(channels->share, buffer.data(), kReadSize, &got)) {
        report::reportFailure(report::lastFailure("reading the share on standard input"));
        channels->shareAtEnd = true;
        return false;
    }
    if (got == 0) channels->shareAtEnd = true;
    if (got > 0) channels->shareBuffer.append(buffer.data(), static_cast<std::size_t>(got));
    if (channels->halt.empty()) takeHaltLine(channels);
    return true;
}

bool passJobErrors(NodeChannels* channels) { return passOnce(channels) >= -1; }

void closeNodeChannels(NodeChannels* channels) {
    if (channels->errorsRead == nullptr) return;
    // The batch's own end is closed first, so that the reading ends once
    // what the jobs left is read; something a job left running that still
    // holds the pipe ends it too, since the read never waits.
    CloseHandle(channels->errorsWrite);
    channels->errorsWrite = nullptr;
    while (passOnce(channels) > 0) {
    }
    CloseHandle(channels->errorsRead);
    channels->errorsRead = nullptr;
}

}  // namespace batch
