/*
 * Folds a wait status into one number: SIGTERM, 15, gives 143.
 */
#include "tools/exit_status.h"

#include <sys/wait.h>

namespace tools {

int exitStatusOf(int waitStatus) {
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

}  // namespace tools
