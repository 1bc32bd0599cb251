// Benchmarks on a shared machine are compared, not timed: a run names the baseline measured in
// the same program (a copy of the same bytes, say), and main() prints how many times slower
// than that baseline it went, per item processed.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace neld::bench {

// Marks this run as compared with the run of the given name (as printed, "CopyRow/4").
// Both must call SetItemsProcessed.
inline void CompareWith(benchmark::State& state, const std::string& baseline) {
    state.SetLabel("vs " + baseline);
}

} // namespace neld::bench
