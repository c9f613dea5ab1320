// How many processors each job of a list asks for, checked against the
// set it runs on before any job starts (scheduler-batch) or is planned
// (scheduler-plan).
#ifndef CORE_JOB_WIDTHS_H
#define CORE_JOB_WIDTHS_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/job_file.h"

// Gives each job that names no processors of its own `cpus`. False, with
// `error` set to "NAME:LINE: what is wrong", for the first job that asks for
// more than the `available` processors of the batch's set.
bool settleJobWidths(std::vector<BatchJob>* jobs, int cpus, int available, const std::string& listName,
                     std::string* error);

// Whether any job needs more than one processor.
bool anyWideJob(const std::vector<BatchJob>& jobs);

// A job's estimate in milliseconds, negative when unknown: the dispatcher's
// clock and the backfill's reservations are kept in milliseconds.
std::int64_t estimateMilliseconds(const BatchJob& job);

#endif
