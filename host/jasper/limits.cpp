/*
 * Keeps the process-wide bounds on image size and decode threads in atomics, so that setters and
 * readers on different threads need no lock. JasperLimitFault checks a size against the bounds
 * current at its call. The thread count has a second layer, a per-thread override that
 * JasperThreadsHere sets and puts back and that JasperThreads prefers.
 */
#include "host/jasper/limits.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace neld::host {
namespace {

struct LimitsInForce {
    std::atomic<uint32_t> maxWidth{JasperLimits{}.maxWidth};
    std::atomic<uint32_t> maxHeight{JasperLimits{}.maxHeight};
    std::atomic<uint64_t> maxSamples{JasperLimits{}.maxSamples};
    std::atomic<unsigned> threads{0};
};

LimitsInForce& Limits() {
    static LimitsInForce limits;
    return limits;
}

// Optional, because an override of 0 (every processor) must differ from having no override.
thread_local std::optional<unsigned> threadsHere;

} // namespace

void SetJasperLimits(const JasperLimits& limits) {
    auto& now = Limits();
    now.maxWidth.store(limits.maxWidth);
    now.maxHeight.store(limits.maxHeight);
    now.maxSamples.store(limits.maxSamples);
}

// The three loads are separate, so a call that overlaps SetJasperLimits may return a mix of old
// and new bounds.
JasperLimits CurrentJasperLimits() {
    const auto& now = Limits();
    return {now.maxWidth.load(), now.maxHeight.load(), now.maxSamples.load()};
}

void SetJasperThreads(unsigned threads) {
    Limits().threads.store(threads);
}

unsigned JasperThreads() {
    return threadsHere.value_or(Limits().threads.load());
}

JasperThreadsHere::JasperThreadsHere(unsigned threads) : outer_(threadsHere) {
    threadsHere = threads;
}

// Restoring the outer value lets overrides nest, provided they end in reverse order on the thread
// that made them.
JasperThreadsHere::~JasperThreadsHere() {
    threadsHere = outer_;
}

unsigned AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(std::thread::hardware_concurrency(), 1u);
}

void LimitJasperSamples(uint64_t samples) {
    Limits().maxSamples.store(samples);
}

std::optional<std::string> JasperLimitFault(uint64_t width, uint64_t height, uint64_t samples) {
    const JasperLimits limits = CurrentJasperLimits();
    // A value equal to its bound passes: with the default width bound, 65535 fits and 65536 does
    // not.
    auto beyond = [](uint64_t value, uint64_t bound) { return bound != 0 && value > bound; };
    if (!beyond(width, limits.maxWidth) && !beyond(height, limits.maxHeight) &&
        !beyond(samples, limits.maxSamples)) {
        return std::nullopt;
    }
    return std::to_string(width) + "x" + std::to_string(height) + " with " +
           std::to_string(samples) + " samples, larger than this host decodes";
}

} // namespace neld::host
