// What the jobs write, passed on to the tool's own streams whole: with
// --group each job's standard output, then its standard error, once it has
// ended, one job at a time; with --line-buffer whole lines as they come,
// never a line cut by another job's; with --tag each line headed by the
// job's number and a tab. A job writes to spool files of its processor's
// own, which the tool reads back in pieces of a fixed size, so that what is
// held is on the disk and the tool's memory stays flat however much a job
// writes. Straight through (--ungroup), the jobs write on the tool's own
// streams and nothing is spooled.
#ifndef BATCH_JOB_OUTPUT_H
#define BATCH_JOB_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace batch {

enum OutputMode {
    OUTPUT_STRAIGHT,  // the jobs write on the tool's streams
    OUTPUT_GROUP,     // each job's output whole, at its end
    OUTPUT_LINES,     // whole lines, as they come
};

// One spooled stream of the job running on one processor.
struct Spool {
    std::string path;
    std::uint64_t passed = 0;  // bytes of the file already read, passed on or held back
    bool lineStarted = false;  // what was passed on ends inside a line
    std::FILE* reader = nullptr;  // open while its job runs, once it was first read
    std::string heldBack;      // read, but not passed on while its line has not ended
    bool running = false;      // its job was started and its end not yet passed on
    bool emptied = false;      // at this start, the file is made empty; else the job writes after what it holds
};

struct JobOutput {
    OutputMode mode = OUTPUT_STRAIGHT;
    bool tag = false;
    // A node's batch of scheduler-cluster: its records' token. What is held
    // is passed on as output records on its standard error, the record
    // channel, so that the login host can hold each job's output whole in
    // turn; empty: on the tool's own streams.
    std::string recordToken;
    int passing = 0;            // the job whose output is being passed on, for its records
    std::string folder;         // the spool files' own; empty when straight
    std::FILE* held = nullptr;  // the lock that makes the folder this run's (batch/spool_folders.h)
    std::vector<Spool> spools;  // two per slot: its job's output, then its error output
    std::vector<char> piece;    // what one read takes, off the stack: a low stack limit must not end the run
};

// Makes the spool folder for `slotCount` slots, unless straight. False with
// the failure reported.
bool prepareJobOutput(JobOutput* output, OutputMode mode, bool tag, int slotCount);

// The spool file that slot `slot`'s job writes its stream `stream` (1 its
// output, 2 its error output) to, and whether it is to be emptied at this
// start (else the job appends to it, its earlier content all passed on).
// restartSpools readies both for the slot's next job.
const std::string& spoolPath(JobOutput* output, int slot, int stream);
bool spoolEmptied(const JobOutput* output, int slot, int stream);
void restartSpools(JobOutput* output, int slot);

// Passes on what slot `slot`'s job, job `job` of the list, has written since
// the last call: with `ended`, all of it, its output first; otherwise, with
// --line-buffer, the whole lines. `tag` heads each line with --tag.
void passOutput(JobOutput* output, int slot, int job, const std::string& tag, bool ended);

// Removes the spool files and their folder.
void endJobOutput(JobOutput* output);

}  // namespace batch

#endif
