// Containment on Windows is the run's kill-on-close job object, which
// prepareSchedulerProcess makes: every process of the run is in it from its
// creation, cannot leave it, and ends when this process's last handle to it
// closes, however this process ends. There is nothing more to make.
#include "platform/containment.h"

#include <cstdio>

#include "platform/platform.h"

int startContainment(ContainmentMode mode, Containment* out) {
    *out = Containment{};
    if (mode == CONTAIN_OFF) return 0;
    if (mode != CONTAIN_PREFERRED && mode != CONTAIN_REQUIRED) return ERROR_INVALID_PARAMETER;
    out->kind = CONTAINED_BY_JOB_OBJECT;
    std::snprintf(out->reason, sizeof out->reason, "%s",
                  "the run is contained by its job object, which ends every process of it");
    return 0;
}

int endContainment(Containment* containment) {
    // The job object ends with the process; its processes are ended by the
    // run's own end as before.
    (void)containment;
    return 0;
}
