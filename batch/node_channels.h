// What a node's batch of scheduler-cluster reads and writes beside its jobs:
// its share, read as it comes without ever waiting in a read, and its jobs'
// standard error, which passes through a pipe of its own and goes on as text
// records (core/node_records.h), so that its own standard error carries
// nothing a job wrote as it stands.
#ifndef BATCH_NODE_CHANNELS_H
#define BATCH_NODE_CHANNELS_H

#include <string>

#include "core/job_file.h"
#include "platform/platform.h"

namespace batch {

struct NodeChannels {
    std::string token;          // the records' token
    HANDLE share = nullptr;     // standard input, the share; read only once a wait found it readable
    std::string shareBuffer;    // read from the share, not yet taken as jobs
    bool shareAtEnd = false;    // the share's input has ended; what the buffer holds is the rest
    int shareLines = 0;         // lines taken
    // The run's --halt, met at the login host, as its line in the share
    // gave it ("now,fail=1"); empty: none came. The share ends at that line.
    std::string halt;
    HANDLE errorsRead = nullptr;   // the jobs' standard error, this end never waited in
    HANDLE errorsWrite = nullptr;  // the end every job gets
};

// Makes the pipe of the jobs' standard error. False with the failure said.
bool openNodeChannels(NodeChannels* channels, const std::string& token);

// Writes a record, one write, on standard error.
void writeNodeRecord(const std::string& text);

// Takes the next whole line of the share as `job`: true with `taken`, true
// without it when no whole line is there yet (or with `ended` at the share's
// end), false with `error` for a malformed line.
bool takeShareJob(NodeChannels* channels, bool splitWords, BatchJob* job, bool* taken, bool* ended,
                  std::string* error);

// Reads what the share holds now, once a wait found it readable, and the
// login host's halt line ("halt RULE") among it, which ends the share. A
// node's batch reads its share whenever it is readable, so that a halt comes
// through while every processor is busy: its jobs are taken only when one is
// free. False when the read failed, with the failure said; the share then
// counts as ended.
bool readShare(NodeChannels* channels);

// Passes on what the jobs wrote to standard error so far, as text records.
// False when the read failed, with the failure said.
bool passJobErrors(NodeChannels* channels);

// Passes on the rest and closes both ends of the pipe, once no job runs.
void closeNodeChannels(NodeChannels* channels);

}  // namespace batch

#endif
