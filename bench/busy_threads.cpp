// A job of the bench: THREADS threads, each doing the same fixed amount of
// arithmetic (ROUNDS rounds of a multiply-add chain), then the process ends.
// Work, not time, is fixed, so that a run confined to fewer processors than
// threads takes longer, as a real multithreaded job does.
//
//   bench_busy_threads THREADS ROUNDS
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// The chain's value is written to a volatile, so that no round is left out.
volatile unsigned long long sink;

void spin(unsigned long long rounds) {
    unsigned long long value = 1;
    for (unsigned long long i = 0; i < rounds; ++i) value = value * 6364136223846793005ULL + 1442695040888963407ULL;
    sink = value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_busy_threads THREADS ROUNDS\n");
        return 2;
    }
    int threads = std::atoi(argv[1]);
    unsigned long long rounds = std::strtoull(argv[2], nullptr, 10);
    if (threads < 1 || threads > 1024) {
        std::fprintf(stderr, "bench_busy_threads: THREADS is from 1 to 1024\n");
        return 2;
    }
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(spin, rounds);
    for (std::thread& worker : workers) worker.join();
    return 0;
}
