// The job list of --jobs: the job file read, held against what it would
// overwrite, the jobs --resume found done left out, and the rest in the
// form the nodes share.
#ifndef CLUSTER_COMMAND_INTAKE_H
#define CLUSTER_COMMAND_INTAKE_H

#include <cstdint>
#include <vector>

#include "cluster/batch_plan.h"
#include "cluster/cluster_request.h"
#include "cluster/cluster_state.h"
#include "core/job_file.h"

namespace cluster {

// The job file of --jobs, read whole; false with what is wrong said. A job
// that names no processors gets --cpus.
bool readCommands(const ClusterRequest& request, std::vector<::BatchJob>* jobs);

// Refuses, before anything starts, a job of more processors than the
// largest of `nodes` has (its slots), naming its line: it could run
// nowhere. False with that said.
bool refuseWiderThanNodes(const ClusterRequest& request, const std::vector<::BatchJob>& jobs,
                          const std::vector<NodeState>& nodes);

// Holds the joblog and the results against the job file and the resumed
// joblog before anything is written; false with a clash said in one line.
bool refuseOverwrites(const ClusterRequest& request, const std::vector<::BatchJob>& jobs);

// Leaves out, with --resume, the jobs that ended with status 0 in its
// joblog, which may not exist yet. False with what is wrong said.
bool leaveOutResumed(const ClusterRequest& request, std::vector<::BatchJob>* jobs);

// The jobs of the file as the nodes share them: by number, the estimate of
// an unknown one the mean of the known ones, in the policy's order.
std::vector<NodeJob> commandBatch(const std::vector<::BatchJob>& jobs, std::int32_t scheduleType);

}  // namespace cluster

#endif
