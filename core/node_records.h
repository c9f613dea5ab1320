// What a node's scheduler-batch tells scheduler-cluster, beside its jobs'
// own output: its share of the job file on standard input, each job under
// its number in the whole file, and a record on standard error when it
// begins, when each job starts and when each ends. One definition for the
// writer and the reader.
//
// A record is one write of "\nTOKEN WHAT FIELDS...\n". The token is the
// cluster run's own, random and given to the node's batch only (never to its
// jobs), so that no job's output can pass for a record. The line end in
// front puts the record at a line's start even after a job's unfinished
// line; the reader drops the empty line it makes when the stream was at a
// line's start already, and only then: the line before a record is empty
// exactly when the stream was there.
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

enum RecordKind {
    RECORD_BEGIN,  // the batch has read its share and starts its first job
    RECORD_START,  // a job has started: job, processor, start
    RECORD_END,    // a job has ended, or its start failed for good: every field of its joblog row but the command
};

struct NodeRecord {
    RecordKind kind = RECORD_BEGIN;
    JoblogRow row;  // the command is left empty: the cluster has it
};

// The record's text, both line ends included.
std::string formatRecord(const std::string& token, const NodeRecord& record);

// Reads `line` (without its line end) as a record of `token`; false when it
// is not one, as every line of a job's output is not.
bool readRecord(const std::string& line, const std::string& token, NodeRecord* record);

// A job as a line of a node's share: "NUMBER ESTIMATE COMMAND", its line end
// included; an unknown estimate is written as "-".
std::string shareLine(const BatchJob& job);

// Reads the next job of a share, as readJobs reads a job file, keeping the
// number at the front of its line; `lineNumber` counts the lines read. A
// batch reads one only when a processor is free for it, so that a share fed
// as processors fall free is read as it comes. False with `error` set on a
// malformed line or a failed read; at the share's end, true with `ended`.
bool readShareJob(std::FILE* input, bool splitWords, int* lineNumber, BatchJob* job, bool* ended, std::string* error);

#endif
