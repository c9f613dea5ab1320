// The processes a test process started and has not reaped, its orphans'
// included where it is their subreaper, and ending them all by pid.
#ifndef TESTS_SUPPORT_OWN_CHILDREN_H
#define TESTS_SUPPORT_OWN_CHILDREN_H

#include <sys/types.h>
#include <vector>

// This process's children that have not been reaped, direct ones and the
// orphans it adopted as their subreaper alike.
std::vector<pid_t> ownChildren();

// Kills and reaps every one of them until none is left. Each pid is still
// theirs: a child keeps its pid until this process reaps it.
void endOwnChildren();

// Ends them all when the scope ends, however it ends: a failed assertion
// returns early, and what the test started must not outlive it.
struct OwnChildrenEnder {
    OwnChildrenEnder() = default;
    OwnChildrenEnder(const OwnChildrenEnder&) = delete;
    OwnChildrenEnder& operator=(const OwnChildrenEnder&) = delete;
    ~OwnChildrenEnder() { endOwnChildren(); }
};

#endif
