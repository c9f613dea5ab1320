// The processors of each job of a batch: how many it asks for, checked
// against the batch's set before any job starts, and the places of the
// set's processors that the choice among them goes by.
#ifndef BATCH_JOB_PROCESSORS_H
#define BATCH_JOB_PROCESSORS_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/job_file.h"
#include "core/processor_topology.h"

namespace batch {

// The variable naming a folder laid out as /sys/devices/system/cpu that the
// topology is read from instead of the system's.
constexpr const char* kTopologyVariable = "SCHEDULER_TOPOLOGY";

// Gives each job that names no processors of its own `cpus`. False, with
// `error` set to "NAME:LINE: what is wrong", for the first job that asks for
// more than the `available` processors of the batch's set.
bool settleJobWidths(std::vector<BatchJob>* jobs, int cpus, int available, const std::string& listName,
                     std::string* error);

// Whether any job needs more than one processor.
bool anyWideJob(const std::vector<BatchJob>& jobs);

// The places of `processors`: read from the folder kTopologyVariable names
// when it is set, else from the system; by number, with `why` saying what
// could not be read, when neither can be.
std::vector<ProcessorPlace> readBatchTopology(const std::vector<int>& processors, std::string* why);

// A job's estimate in milliseconds, negative when unknown: the dispatcher's
// clock and the backfill's reservations are kept in milliseconds.
std::int64_t estimateMilliseconds(const BatchJob& job);

}  // namespace batch

#endif
