// Helpers for the tests that run a converter over its whole input domain.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace neld::test {

// Under the sanitizers a whole domain takes minutes and finds no more than a slice does: the
// sweeps then take every `kSweepStep`th value of their outermost byte (and every value
// of the others), so every table entry is still read.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSweepStep = 17;
#else
constexpr int kSweepStep = 1;
#endif

// Runs body(v) for v = 0, kSweepStep, ... below 256 on a few threads; sums what it returns.
inline uint64_t SweepOuterByte(const std::function<uint64_t(int)>& body) {
    const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    std::atomic<uint64_t> total{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int v = t * kSweepStep; v < 256; v += threads * kSweepStep) {
                total += body(v);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    return total.load();
}

} // namespace neld::test
