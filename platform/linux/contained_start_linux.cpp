// The state of a contained run that the held start and the ends of the run
// read, apart from the containment's making, which builds on them.
#include "platform/linux/contained_start.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace posix_platform {

ContainedStart containedStart;

void signalContainedRun(int signal) {
    int channel = containedStart.keeperChannel;
    if (channel < 0) return;
    ssize_t sent;
    do {
        sent = send(channel, &signal, sizeof signal, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof signal)) return;
    // A keeper stopped from outside cannot answer: a stop of the batch must
    // not wait for it for ever.
    pollfd answer = {channel, POLLIN, 0};
    if (poll(&answer, 1, 1000) == 1) {
        int done = 0;
        ssize_t got = recv(channel, &done, sizeof done, MSG_DONTWAIT);
        (void)got;
    }
}

}  // namespace posix_platform
