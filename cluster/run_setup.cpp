/*
 * Turns the interrupts into a readable descriptor, checks job ids, and readies a run of commands:
 * a fresh random token goes into the relay and the environment, then the joblog is opened if one
 * is named. The first failing step ends the preparation.
 */
#include "cluster/run_setup.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "cluster/batch_records.h"
#include "cluster/cluster_report.h"
#include "core/node_records.h"
#include "platform/interrupts.h"

namespace cluster {

namespace {

// A token for the nodes' records, random, so that no job's output can hold
// it but by chance of 2^-128; 0 or the error of getrandom.
int makeRecordToken(std::string* token) {
    unsigned char bytes[16];
    // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from
    // `got`.
    for (std::size_t got = 0; got < sizeof bytes;) {
        ssize_t read = getrandom(bytes + got, sizeof bytes - got, 0);
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return errno;
        got += static_cast<std::size_t>(read);
    }
    static const char kDigits[] = "0123456789abcdef";
    token->clear();
    for (unsigned char byte : bytes) {
        // High half first: byte 0x3f gives "3f", so 16 bytes make 32 characters.
        token->push_back(kDigits[byte >> 4]);
        token->push_back(kDigits[byte & 15]);
    }
    return 0;
}

}  // namespace

int interruptsAsFd() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    posix_platform::addInterrupts(&interrupts);
    // Blocked first, since a signalfd only receives signals that are not delivered the usual way.
    if (sigprocmask(SIG_BLOCK, &interrupts, nullptr) != 0) {
        reportFailure("sigprocmask", errno);
        return -1;
    }
    int fd = signalfd(-1, &interrupts, SFD_CLOEXEC);
    if (fd < 0) reportFailure("signalfd", errno);
    return fd;
}

bool isJobId(const char* text) {
    std::size_t length = std::strlen(text);
    // At most ten digits cannot overflow strtoull, yet may pass 32 bits: 4294967295 is accepted,
    // 4294967296 is not.
    if (length == 0 || length > 10 || std::strspn(text, "0123456789") != length) return false;
    return std::strtoull(text, nullptr, 10) <= 0xffffffffull;
}

bool prepareCommandRun(Cluster* cluster) {
    const ClusterRequest& request = *cluster->request;
    if (int error = makeRecordToken(&cluster->relay.recordToken)) {
        reportFailure("getrandom", error);
        return false;
    }
    if (setenv(kRecordTokenVariable, cluster->relay.recordToken.c_str(), 1) != 0) {
        reportFailure("setenv", errno);
        return false;
    }
    // The relay points into `cluster`, which must therefore outlive it and not move.
    cluster->relay.commands = &cluster->commands;
    if (cluster->fed) cluster->relay.queue = &cluster->queue;
    // The file to resume wins over a plain joblog; with neither named, there is nothing to open
    // and the run is ready.
    const std::string& joblog = request.resume.empty() ? request.joblog : request.resume;
    return joblog.empty() || openClusterJoblog(&cluster->relay.joblog, joblog, !request.resume.empty());
}

}  // namespace cluster
