// A stand-in for the job program in end-to-end tests. It records what the
// scheduler gave it and when it ran, in a file of its own (named by its
// process id and start time, after the Slurm node's name where slurmstepd
// gave it one in SLURMD_NODENAME) under the folder named by PROBE_RECORDS:
//   <argument> <affinity mask in hex> <start ns> <end ns>
// and lasts PROBE_MS_PER_SECOND milliseconds (default 1000) per second of its
// argument, so that tests keep the scheduler's timing at a smaller scale.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/command_line.h"
#include "platform/platform.h"
#include "support/probe_record.h"

namespace {

long long monotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Read by AddressSanitizer at the probe's start, in the sanitizer build only
// (elsewhere nothing calls it). The tests of job control stop and continue
// the probe at any moment, its end included. LeakSanitizer's check at the
// end attaches a tracer by ptrace and waits for the stop that the attach
// sends; a SIGCONT that comes between discards that stop, and the check, and
// with it the probe and its test, wait for ever. The probe keeps nothing
// that could leak: its check is off.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    long long start = monotonicNanoseconds();
    const char* argument = argc > 1 ? argv[1] : "";
    const char* records = std::getenv("PROBE_RECORDS");
    const char* scale = std::getenv("PROBE_MS_PER_SECOND");
    long long msPerSecond = scale != nullptr ? std::atoll(scale) : 1000;

    DWORD_PTR mask = 0;
    DWORD_PTR systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mask, &systemMask)) mask = 0;

    std::int32_t seconds = readInt32(argument);
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(seconds * msPerSecond));
    long long end = monotonicNanoseconds();

    if (records == nullptr) return 0;
    const char* node = std::getenv("SLURMD_NODENAME");
    std::string path = std::string(records) + "/" + (node != nullptr ? std::string(node) + "-" : "") +
                       std::to_string(GetCurrentProcessId()) + "-" + std::to_string(start) + ".txt";
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return 1;
    writeProbeRecord(file, ProbeRecord{argument, static_cast<unsigned long long>(mask), start, end});
    std::fclose(file);
    return 0;
}
