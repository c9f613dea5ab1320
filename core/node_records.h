// What a node's scheduler-batch tells scheduler-cluster, beside its jobs'
// standard output: its share of the job file on standard input, each job
// under its number in the whole file, and a record on standard error when it
// begins, when each job starts and when each ends. One definition for the
// writer and the reader.
//
// The batch's standard error is its own: its jobs write theirs to a pipe of
// the batch, which passes it on as text records. So every line there is the
// batch's (a record, or a message of its own), and whatever a job writes,
// on either stream, arrives as the job's output and nothing else; at the
// login host srun's own messages come on the same stream, as lines that are
// no record. A record is one write of "\nTOKEN WHAT FIELDS...\n", at most
// kMostRecordBytes long, so that srun passes it on whole, never with a line
// of its own inside. The token is the cluster run's own, random, so that no
// line of srun's or of a batch of another run passes for a record. The line
// end in front puts the record at a line's start after anything; the reader
// drops the empty line it makes when the stream was at a line's start
// already, and only then: the line before a record is empty exactly when the
// stream was there.
#ifndef CORE_NODE_RECORDS_H
#define CORE_NODE_RECORDS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/job_file.h"
#include "core/joblog_row.h"

// The environment variable that carries the token to a node's batch.
extern const char kRecordTokenVariable[];

// Whether `token` can be one: 32 to 64 lowercase hexadecimal digits.
bool isRecordToken(const char* token);

// The longest record, both line ends included: within what srun's side
// on the node passes on as one piece.
constexpr std::size_t kMostRecordBytes = 1000;

enum RecordKind {
    RECORD_BEGIN,  // the batch starts: how many jobs it runs at once
    RECORD_START,  // a job has started: job, its processors (as `taskset -c` writes them), start
    RECORD_END,    // a job has ended, or its start failed for good: every field of its joblog row but the command
    RECORD_TEXT,   // bytes its jobs wrote to their standard error, in order
    RECORD_TRIED,  // a try of a job failed, and the job runs again (--retries): the same fields as an end
    // With its output held (--group, --line-buffer), bytes a job wrote to its
    // standard output, or to its standard error, passed on whole in the
    // order the batch passes them: a job's group, or its whole lines.
    RECORD_OUTPUT,
    RECORD_ERRORS,
};

struct NodeRecord {
    RecordKind kind = RECORD_BEGIN;
    JoblogRow row;     // the command is left empty: the cluster has it
    int slots = 0;     // a begin's
    std::string text;  // a text record's bytes, and an output record's (whose job is row.job)
};

// The record's text, both line ends included.
std::string formatRecord(const std::string& token, const NodeRecord& record);

// Reads `line` (without its line end) as a record of `token`; false when it
// is not one, as every line of a job's output is not.
bool readRecord(const std::string& line, const std::string& token, NodeRecord* record);

// The text records that carry `size` bytes of the jobs' standard error,
// each to be written in one write.
std::vector<std::string> textRecords(const std::string& token, const char* bytes, std::size_t size);

// The output records (RECORD_OUTPUT or RECORD_ERRORS, by `kind`) that carry
// `size` bytes that job `job` wrote, each to be written in one write.
std::vector<std::string> outputRecords(const std::string& token, RecordKind kind, int job, const char* bytes,
                                       std::size_t size);

// A job as a line of a node's share: "NUMBER ESTIMATE COMMAND", its line end
// included; an unknown estimate is written as "-". A job whose processors are
// set (`cpus` 1 or more) has them after its estimate, "ESTIMATExK", as in a
// job file; one whose `cpus` is 0 takes the batch's --cpus.
std::string shareLine(const BatchJob& job);

// Reads the next job of a share, as readJobs reads a job file, keeping the
// number at the front of its line; `lineNumber` counts the lines read. A
// batch reads one only when a processor is free for it, so that a share fed
// as processors fall free is read as it comes. False with `error` set on a
// malformed line or a failed read; at the share's end, true with `ended`.
bool readShareJob(std::FILE* input, bool splitWords, int* lineNumber, BatchJob* job, bool* ended, std::string* error);

// Reads `line`, the share's line `lineNumber` without its line end, as a
// job. False with `error` set when it is malformed.
bool readShareLine(const std::string& line, bool splitWords, int lineNumber, BatchJob* job, std::string* error);

#endif
