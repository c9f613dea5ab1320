// The bench's job program. It is built as busyWork_64.exe into a folder of its
// own, beside a copy of the scheduler, so that the scheduler runs it in place
// of the project's job program.
//
// Like the project's job program it keeps its processor busy for the number
// of seconds in its one argument, but a "second" lasts BENCH_PROBE_UNIT_MS
// milliseconds (1000 when unset), so a bench run can use short jobs. It takes
// three CLOCK_MONOTONIC readings: the first from the .preinit_array, which
// runs once the dynamic loader has mapped and relocated everything but before
// any initialiser (those of the shared libraries too), the second on entry to
// main, after every initialiser, the third just before it ends. When
// BENCH_PROBE_LOG names a file it appends one line to it:
//
//   pid seconds preinit_ns main_ns end_ns start_cpu end_cpu affinity_cpu affinity_count
//
// affinity_cpu is the lowest processor the job may run on and affinity_count
// the number it may run on (1 when the job is pinned). The line is written
// with one write() on a file opened with O_APPEND, so lines of jobs that end
// together never mix.
//
// It needs the C library only: linked statically, it starts as the project's
// job program does, with no shared library to map.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

long long startNs = 0;
int startCpu = -1;

long long monotonicNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void markStart(int, char**, char**) {
    startNs = monotonicNs();
    startCpu = sched_getcpu();
}

// A number as atoi reads it, but without undefined behaviour on overflow:
// the value is clamped to [0, 1000000].
long readClamped(const char* text) {
    if (text == nullptr) return 0;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || value < 0) return 0;
    if (errno == ERANGE || value > 1000000) return 1000000;
    return value;
}

void busyFor(long long nanoseconds) {
    if (nanoseconds <= 0) return;
    const long long deadline = monotonicNs() + nanoseconds;
    while (monotonicNs() < deadline) {
    }
}

}  // namespace

// Runs before every other initialiser of the process.
[[gnu::section(".preinit_array"), gnu::used]] void (*const benchProbePreinit)(int, char**, char**) = markStart;

int main(int argc, char** argv) {
    const long long mainNs = monotonicNs();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s  SECONDS\n", argc > 0 ? argv[0] : "probe");
        return 2;
    }
    const long seconds = readClamped(argv[1]);
    const char* unitText = std::getenv("BENCH_PROBE_UNIT_MS");
    const long unitMs = unitText != nullptr ? readClamped(unitText) : 1000;
    const char* logPath = std::getenv("BENCH_PROBE_LOG");
    // Opened before the work so that the end reading is followed by nothing
    // but the write and the exit.
    int log = logPath != nullptr ? open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;

    busyFor(static_cast<long long>(seconds) * unitMs * 1000000LL);

    const long long endNs = monotonicNs();
    const int endCpu = sched_getcpu();
    if (log < 0) return logPath != nullptr ? 1 : 0;

    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int affinityCpu = -1;
    int affinityCount = 0;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            if (affinityCpu < 0) affinityCpu = static_cast<int>(cpu);
            ++affinityCount;
        }
    }
    char line[160];
    int length = std::snprintf(line, sizeof line, "%ld %ld %lld %lld %lld %d %d %d %d\n",
                               static_cast<long>(getpid()), seconds, startNs, mainNs, endNs, startCpu, endCpu, affinityCpu, affinityCount);
    bool written = length > 0 && static_cast<std::size_t>(length) < sizeof line &&
                   write(log, line, static_cast<std::size_t>(length)) == static_cast<ssize_t>(length);
    close(log);
    return written ? 0 : 1;
}
