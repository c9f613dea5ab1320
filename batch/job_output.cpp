#include "batch/job_output.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "batch/node_channels.h"
#include "batch/spool_folders.h"
#include "tools/console.h"
#include "core/node_records.h"
#include "platform/batch_system.h"
#include "report/failure.h"
#include "report/standard_output.h"

namespace batch {

namespace {

// What is read of a spool at a time, and the most of a line without its
// end that --line-buffer holds back: a longer one is passed on in pieces,
// so that a job writing one endless line cannot fill the tool's memory.
constexpr std::size_t kPiece = 64 * 1024;
constexpr std::size_t kMostHeldBack = 1024 * 1024;

// A spool that has grown to this is emptied at its slot's next start.
constexpr std::uint64_t kMostSpooled = 64 * 1024 * 1024;

// Writes `size` bytes on `stream`, or as records of the job being passed.
void put(JobOutput* output, std::FILE* stream, const char* data, std::size_t size) {
    if (output->recordToken.empty()) {
        writeOutput(stream, data, size);
        return;
    }
    RecordKind kind = stream == stderr ? RECORD_ERRORS : RECORD_OUTPUT;
    for (const std::string& record : outputRecords(output->recordToken, kind, output->passing, data, size)) {
        writeNodeRecord(record);
    }
}

// Writes `size` bytes on `stream`, each line headed by `tag`.
void emit(JobOutput* output, Spool* spool, std::FILE* stream, const std::string& tag, const char* data,
          std::size_t size) {
    if (tag.empty()) {
        put(output, stream, data, size);
        if (size > 0) spool->lineStarted = data[size - 1] != '\n';
        return;
    }
    std::size_t at = 0;
    while (at < size) {
        if (!spool->lineStarted) put(output, stream, tag.data(), tag.size());
        const void* found = std::memchr(data + at, '\n', size - at);
        std::size_t end = found == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
        put(output, stream, data + at, end - at);
        spool->lineStarted = found == nullptr;
        at = end;
    }
}

// Passes on what spool `index` holds past what was passed: all of it with
// `ended`, else its whole lines.
void passSpool(JobOutput* output, std::size_t index, std::FILE* stream, const std::string& tag, bool ended) {
    Spool* spool = &output->spools[index];
    // A slot's spool holds its last job's output until its next start.
    if (!spool->running) return;
    if (spool->reader == nullptr) spool->reader = std::fopen(spool->path.c_str(), "rb");
    if (spool->reader == nullptr) return;
    // A read that met the end of the file while the job had not yet written
    // keeps the C runtime at that end on Windows (seen under wine: a run of
    // --line-buffer lost every line of its jobs), clearerr or not; a seek to
    // where the reading is clears it. Past what a long holds the seek
    // fails, and clearing the end is all that is left.
    if (std::fseek(spool->reader, 0, SEEK_CUR) != 0) std::clearerr(spool->reader);
    char* piece = output->piece.data();
    bool wrote = false;
    for (;;) {
        std::size_t got = std::fread(piece, 1, output->piece.size(), spool->reader);
        if (got == 0) break;
        spool->passed += got;
        wrote = true;
        if (ended) {
            // What was held back comes first.
            if (!spool->heldBack.empty()) emit(output, spool, stream, tag, spool->heldBack.data(), spool->heldBack.size());
            spool->heldBack.clear();
            emit(output, spool, stream, tag, piece, got);
            continue;
        }
        // Only up to the last line end; the rest waits for its line's end.
        std::size_t end = got;
        while (end > 0 && piece[end - 1] != '\n') --end;
        if (end == 0) {
            spool->heldBack.append(piece, got);
        } else {
            spool->heldBack.append(piece, end);
            emit(output, spool, stream, tag, spool->heldBack.data(), spool->heldBack.size());
            spool->heldBack.assign(piece + end, got - end);
        }
        if (spool->heldBack.size() >= kMostHeldBack) {
            emit(output, spool, stream, tag, spool->heldBack.data(), spool->heldBack.size());
            spool->heldBack.clear();
        }
    }
    if (ended) {
        if (!spool->heldBack.empty()) emit(output, spool, stream, tag, spool->heldBack.data(), spool->heldBack.size());
        spool->heldBack.clear();
        // A last line without its end is given one, so that the next job's
        // output starts on a line of its own.
        if (spool->lineStarted) put(output, stream, "\n", 1);
        spool->lineStarted = false;
        spool->running = false;
        wrote = true;
    }
    if (wrote) flushOutput(output->recordToken.empty() ? stream : stderr);
}

}  // namespace

bool prepareJobOutput(JobOutput* output, OutputMode mode, bool tag, int slotCount) {
    output->mode = mode;
    output->tag = tag;
    if (mode == OUTPUT_STRAIGHT) return true;
    std::error_code ignored;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ignored);
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // What a run ended by SIGKILL left, no run's any more, goes first.
    removeStaleSpoolFolders(folder.string());
    output->folder = (folder / (std::string(kSpoolFolderPrefix) + std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(now)))
                         .string();
    if (!makeSpoolFolder(output->folder, &output->held)) {
        output->folder.clear();
        return false;
    }
    output->spools.resize(static_cast<std::size_t>(slotCount) * 2);
    output->piece.resize(kPiece);
    for (std::size_t i = 0; i < output->spools.size(); ++i) {
        output->spools[i].path = output->folder + "/" + std::to_string(i / 2) + (i % 2 == 0 ? ".out" : ".err");
    }
    return true;
}

const std::string& spoolPath(JobOutput* output, int slot, int stream) {
    return output->spools[static_cast<std::size_t>(slot) * 2 + static_cast<std::size_t>(stream - 1)].path;
}

bool spoolEmptied(const JobOutput* output, int slot, int stream) {
    return output->spools[static_cast<std::size_t>(slot) * 2 + static_cast<std::size_t>(stream - 1)].emptied;
}

void restartSpools(JobOutput* output, int slot) {
    for (std::size_t i = static_cast<std::size_t>(slot) * 2; i < static_cast<std::size_t>(slot) * 2 + 2; ++i) {
        Spool& spool = output->spools[i];
        // Emptying a file that holds data costs more than a short job's
        // whole start on some file systems: the next job writes after the
        // last one's output, which its reader has passed on, until the
        // file has grown large.
        spool.emptied = spool.reader == nullptr || spool.passed >= kMostSpooled;
        if (spool.emptied) {
            if (spool.reader != nullptr) std::fclose(spool.reader);
            spool.reader = nullptr;
            spool.passed = 0;
        }
        spool.heldBack.clear();
        spool.lineStarted = false;
        spool.running = true;
    }
}

void passOutput(JobOutput* output, int slot, int job, const std::string& tag, bool ended) {
    if (output->mode == OUTPUT_STRAIGHT || (output->mode == OUTPUT_GROUP && !ended)) return;
    output->passing = job;
    std::size_t first = static_cast<std::size_t>(slot) * 2;
    passSpool(output, first, stdout, tag, ended);
    // A job's error output passes as it wrote it; the tool's own messages on
    // the same stream keep the system's line ends. Records are the tool's own.
    bool asIs = output->recordToken.empty();
    if (asIs) tools::passErrorBytesUnchanged(true);
    passSpool(output, first + 1, stderr, tag, ended);
    if (asIs) tools::passErrorBytesUnchanged(false);
}

void endJobOutput(JobOutput* output) {
    if (output->folder.empty()) return;
    for (std::size_t i = 0; i < output->spools.size(); ++i) {
        if (output->spools[i].reader != nullptr) std::fclose(output->spools[i].reader);
        output->spools[i].reader = nullptr;
        std::remove(output->spools[i].path.c_str());
    }
    // The lock goes last, so that no other run takes the folder for stale
    // while it still holds spools.
    if (output->held != nullptr) std::fclose(output->held);
    output->held = nullptr;
    std::error_code ignored;
    std::filesystem::remove_all(output->folder, ignored);
    output->folder.clear();
}

}  // namespace batch
