#include "cluster/held_output.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "cluster/cluster_report.h"
#include "cluster/node_runs.h"
#include "cluster/relayed_lines.h"
#include "core/output_lines.h"

namespace cluster {

namespace {

// What is read back of a held group at a time.
constexpr std::size_t kPiece = 64u << 10;

// The longest line relayed whole; a longer one goes in pieces this long, so
// that a job's line without an end holds no more here.
constexpr std::size_t kMaxHeldLine = 64u << 10;

// Relays the whole lines of `pending` with the node's name in front, on
// standard error or standard output; with `atEnd`, the rest too.
void relayWholeLines(const NodeRun& run, std::string* pending, bool isErr, bool atEnd, Relay* relay) {
    std::size_t start = 0;
    while (start < pending->size()) {
        std::size_t end = pending->find('\n', start);
        if ((end == std::string::npos ? pending->size() : end) - start > kMaxHeldLine) end = start + kMaxHeldLine;
        if (end == std::string::npos && !atEnd) break;
        std::size_t stop = end == std::string::npos ? pending->size() : end;
        std::string line = run.name + kNodeSeparator + pending->substr(start, stop - start) + "\n";
        if (isErr) {
            writeRelayedError(line);
        } else {
            writeRelayedOutput(line, &relay->output);
        }
        start = stop < pending->size() && (*pending)[stop] == '\n' ? stop + 1 : stop;
    }
    pending->erase(0, start);
}

// Appends `bytes` to the held group's file of one stream, made at its first
// use; false with the failure said, and the bytes then go out at once.
bool hold(std::FILE** file, const std::string& bytes) {
    if (*file == nullptr) *file = std::tmpfile();
    if (*file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), *file) == bytes.size()) return true;
    reportFailure("holding a job's output in a temporary file", errno != 0 ? errno : EIO);
    return false;
}

// Relays what `*file` holds, line by line, and empties it; a file that
// cannot be emptied is closed, and the next group gets another.
void relayHeld(const NodeRun& run, std::FILE** held, bool isErr, Relay* relay) {
    std::FILE* file = *held;
    if (file == nullptr) return;
    std::rewind(file);
    std::vector<char> piece(kPiece);
    std::string pending;
    for (std::size_t got = 0; (got = std::fread(piece.data(), 1, piece.size(), file)) > 0;) {
        pending.append(piece.data(), got);
        relayWholeLines(run, &pending, isErr, false, relay);
    }
    relayWholeLines(run, &pending, isErr, true, relay);
    std::rewind(file);
    // Emptied, so that the next group starts at its beginning.
    if (std::fflush(file) != 0 || ftruncate(fileno(file), 0) != 0) {
        std::fclose(file);
        *held = nullptr;
    }
}

}  // namespace

std::string heldOutputOption(HeldOutput mode) {
    return mode == OUTPUT_GROUPED ? "--group" : mode == OUTPUT_IN_LINES ? "--line-buffer" : "--ungroup";
}

void takeJobOutput(NodeRun* run, const NodeRecord& record, Relay* relay) {
    bool isErr = record.kind == RECORD_ERRORS;
    if (relay->heldOutput == OUTPUT_GROUPED) {
        std::FILE** file = isErr ? &run->heldErr : &run->heldOut;
        if (hold(file, record.text)) return;
    }
    std::string* pending = isErr ? &run->pendingJobErr : &run->pendingJobOut;
    *pending += record.text;
    relayWholeLines(*run, pending, isErr, false, relay);
}

void passGroup(NodeRun* run, Relay* relay) {
    if (relay->heldOutput != OUTPUT_GROUPED) return;
    relayHeld(*run, &run->heldOut, false, relay);
    relayHeld(*run, &run->heldErr, true, relay);
}

void endHeldOutput(NodeRun* run, Relay* relay) {
    passGroup(run, relay);
    for (std::FILE** file : {&run->heldOut, &run->heldErr}) {
        if (*file != nullptr) std::fclose(*file);
        *file = nullptr;
    }
    relayWholeLines(*run, &run->pendingJobOut, false, true, relay);
}

}  // namespace cluster
