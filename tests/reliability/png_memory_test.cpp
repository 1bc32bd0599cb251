// What the PNG writer holds while it writes, as the peak resident size of a child process that
// writes rows it makes one at a time (so that nothing else grows), less that of a child writing
// one row: on one thread it keeps no copy of the image's bands, and on several no more than
// MostHeld says, which is what the memory budget counts for it. A program of its own, so that
// no other test's threads are running when it forks.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/neld/png_deflate.h"

namespace neld::tool {
namespace {

struct Image {
    const char* name;
    PngDataLayout layout;
    uint32_t rows;
};

// Writes `rows` rows of a text-like pattern through a writer on `threads` threads, discarding
// its bytes, in a child; the child's peak resident size in bytes, or 0 when it failed.
uint64_t PeakWriting(const Image& image, uint32_t rows, unsigned threads) {
    const pid_t child = fork();
    if (child == 0) {
        PngDataLayout layout = image.layout;
        layout.rows = rows;
        uint64_t written = 0;
        PngDataWriter writer(layout, threads,
                             [&](std::initializer_list<std::span<const uint8_t>> pieces) {
                                 for (std::span<const uint8_t> piece : pieces) {
                                     written += piece.size();
                                 }
                             });
        std::vector<uint8_t> row(layout.rowBytes);
        for (uint32_t y = 0; y < rows; ++y) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                row[i] = static_cast<uint8_t>(y % 7 < 3 ? (i * 37 + y) >> 3 : 0);
            }
            writer.Row(row.data());
        }
        writer.Finish();
        _exit(written != 0 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(PngMemory, TheWriterHoldsNoMoreThanItCounts) {
#ifdef NELD_SANITIZED
    GTEST_SKIP() << "resident sizes mean nothing under the sanitizers";
#endif
    const Image images[] = {
        // A 600 dpi page of 1-bit rows, about 4 MiB: 16 bands.
        {"1-bit page", {638, 1, RowFilter::None, 1}, 6600},
        // 8-bit RGB rows, 12 MiB, filtered per row: 48 bands.
        {"rgb, adaptive filters", {6000, 3, RowFilter::Adaptive, 6}, 2000},
    };
    // Thread stacks and the allocator's arenas for threads, beside what MostHeld counts.
    constexpr uint64_t kThreadSlack = uint64_t{96} << 10;
    for (const Image& image : images) {
        const uint64_t bytes = uint64_t{image.layout.rowBytes} * image.rows;
        for (unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::string(image.name) + ", " + std::to_string(threads) + " threads");
            const uint64_t base = PeakWriting(image, 1, 1);
            const uint64_t peak = PeakWriting(image, image.rows, threads);
            ASSERT_NE(base, 0u);
            ASSERT_NE(peak, 0u);
            const uint64_t held = peak > base ? peak - base : 0;
            const uint64_t counted =
                PngDataWriter::MostHeld(image.layout.rowBytes, image.rows, threads);
            EXPECT_LE(held, counted + threads * kThreadSlack)
                << "held " << (held >> 10) << " KiB, counted " << (counted >> 10) << " KiB";
            if (threads == 1 || image.layout.filter == RowFilter::None) {
                // No band is copied: zlib's state and a band's compressed bytes. The 1-bit
                // page deflates cheaply, so it stays on the writing thread.
                EXPECT_LT(held, bytes / 8) << "held " << (held >> 10) << " KiB";
            }
        }
    }
}

} // namespace
} // namespace neld::tool
