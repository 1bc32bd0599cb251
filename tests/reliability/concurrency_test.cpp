// Several threads, each with instances of its own, decode different images at the same time:
// raw images with and without masks, JBIG2 pages, JPEG 2000 images and images
// of PDF documents. Every thread must get
// what a lone decode gets, and the host's memory must be back where it was. Run under
// ThreadSanitizer (the tsan preset), this also shows that the filter keeps no written state
// outside its instances and that the host's decoders are safe to use side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "host/platform/memory.h"
#include "reliability/scenarios.h"

namespace {

using neld::test::Outcome;
using neld::test::RunScenario;
using neld::test::Scenario;

TEST(Concurrency, ThreadsDecodingDifferentImagesGetWhatALoneDecodeGets) {
    const char* const names[] = {"Rgb8",   "Gray4Restored", "SoftMaskSmaller", "IndexedByHandle",
                                 "Lab8",   "Jbig2Arith",    "Jbig2Mmr",        "RgbWithJbig2Mask",
                                 "JpxRgb", "JpxRgbAlpha",   "RgbWithJpxMask",  "HostConverted8"};
    std::vector<const Scenario*> scenarios;
    for (const char* name : names) {
        const auto& all = neld::test::Scenarios();
        const auto it =
            std::find_if(all.begin(), all.end(), [&](const Scenario& s) { return s.name == name; });
        ASSERT_NE(it, all.end()) << name;
        scenarios.push_back(&*it);
    }
    std::vector<Outcome> expected;
    for (const Scenario* s : scenarios) {
        expected.push_back(RunScenario(*s));
        ASSERT_FALSE(expected.back().rows.empty()) << s->name;
    }

    constexpr unsigned kThreads = 6;
    constexpr unsigned kRounds = 3;
    const std::size_t blocksBefore = neld::host::CurrentMemoryStats().liveBlocks;
    std::atomic<unsigned> mismatches{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts at another image, so that different images overlap.
            for (unsigned i = 0; i < kRounds * scenarios.size(); ++i) {
                const std::size_t k = (t * 5 + i) % scenarios.size();
                const Outcome got = RunScenario(*scenarios[k]);
                if (got.rows != expected[k].rows || got.maskRows != expected[k].maskRows ||
                    got.errors != expected[k].errors || got.readStatus != expected[k].readStatus) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0u);
    EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, blocksBefore);
}

} // namespace
