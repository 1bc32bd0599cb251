// The threads that compress PNG bands for a whole run: how many jobs they take at once, and
// images written at once through one small pool, each of them as it comes out alone.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/neld/deflate_pool.h"
#include "tools/neld/png_deflate.h"

namespace neld::tool {
namespace {

TEST(DeflatePool, ClaimedJobsRunAtOnceAndNoMoreAreClaimedThanItHasThreads) {
    DeflatePool pool(3);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The claims of the round before end with their jobs, a moment after them.
        for (int claims = 0; claims < 3;) {
            claims += pool.TryClaim() ? 1 : 0;
        }
        EXPECT_FALSE(pool.TryClaim());
        // Each job waits for all three to be running: they can only end if each claimed job
        // has a thread of its own.
        std::mutex mutex;
        std::condition_variable changed;
        int running = 0, ended = 0;
        for (int j = 0; j < 3; ++j) {
            pool.Run([&] {
                std::unique_lock lock(mutex);
                ++running;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(20), [&] { return running == 3; });
                ++ended;
                changed.notify_all();
            });
        }
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended == 3; }));
        EXPECT_EQ(running, 3);
    }
    // A claim given back is free again.
    for (int claims = 0; claims < 3;) {
        claims += pool.TryClaim() ? 1 : 0;
    }
    pool.GiveBack();
    EXPECT_TRUE(pool.TryClaim());
    EXPECT_FALSE(pool.TryClaim());
}

struct Image {
    const char* name;
    PngDataLayout layout;
    uint32_t rows;
};

// Rows that deflate well (lines of text-like strokes) or badly (noise).
enum class Rows { TextLike, Noise };

// The zlib stream of an image of such rows, written on `threads` threads of `pool`.
std::vector<uint8_t> Written(const Image& image, unsigned threads, DeflatePool* pool,
                             Rows kind = Rows::TextLike) {
    std::vector<uint8_t> out;
    PngDataLayout layout = image.layout;
    layout.rows = image.rows;
    PngDataWriter writer(
        layout, threads,
        [&](std::initializer_list<std::span<const uint8_t>> pieces) {
            for (std::span<const uint8_t> piece : pieces) {
                out.insert(out.end(), piece.begin(), piece.end());
            }
        },
        {}, pool);
    std::vector<uint8_t> row(layout.rowBytes);
    uint32_t noise = 1;
    for (uint32_t y = 0; y < image.rows; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            row[i] = kind == Rows::Noise ? static_cast<uint8_t>(noise >> 24)
                     : y % 5 < 2         ? static_cast<uint8_t>((i * 31 + y * 7) >> 2)
                                         : static_cast<uint8_t>(i + y);
        }
        writer.Row(row.data());
    }
    writer.Finish();
    return out;
}

TEST(DeflatePool, ImagesWrittenOnManyThreadsThroughOnePoolComeOutAsTheyDoAlone) {
    const Image images[] = {
        {"1-bit page", {638, 1, RowFilter::None, 1}, 3000},
        {"rgb, up", {3000, 3, RowFilter::Up, 1}, 700},
        {"rgb, adaptive", {3000, 3, RowFilter::Adaptive, 6}, 500},
        {"gray, one band", {100, 1, RowFilter::Up, 9}, 40},
    };
    std::vector<std::vector<uint8_t>> alone;
    for (const Image& image : images) {
        alone.push_back(Written(image, 1, nullptr));
    }
    // Twice as many writers as the pool has threads, each wanting four.
    DeflatePool pool(2);
    std::vector<std::vector<uint8_t>> together(2 * std::size(images));
    std::vector<std::thread> writers;
    for (std::size_t i = 0; i < together.size(); ++i) {
        writers.emplace_back(
            [&, i] { together[i] = Written(images[i % std::size(images)], 4, &pool); });
    }
    for (std::thread& w : writers) {
        w.join();
    }
    for (std::size_t i = 0; i < together.size(); ++i) {
        EXPECT_EQ(together[i], alone[i % std::size(images)]) << images[i % std::size(images)].name;
    }
}

TEST(DeflatePool, OneBitRowsThatDeflateCheaplyStayOnTheWritingThread) {
    struct Case {
        Image image;
        Rows rows;
        bool threads; // whether the pool's threads take bands
    };
    const Case cases[] = {
        {{"1-bit, text-like, level 1", {638, 1, RowFilter::None, 1}, 3000}, Rows::TextLike, false},
        {{"1-bit, text-like, level 3", {638, 1, RowFilter::None, 3}, 3000}, Rows::TextLike, false},
        {{"1-bit, noise, level 1", {638, 1, RowFilter::None, 1}, 3000}, Rows::Noise, true},
        {{"1-bit, text-like, level 6", {638, 1, RowFilter::None, 6}, 3000}, Rows::TextLike, true},
        {{"gray, text-like, level 1", {2000, 1, RowFilter::Up, 1}, 1000}, Rows::TextLike, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image.name);
        DeflatePool pool(3);
        const std::vector<uint8_t> threaded = Written(c.image, 4, &pool, c.rows);
        EXPECT_EQ(pool.started() != 0, c.threads);
        EXPECT_EQ(threaded, Written(c.image, 1, nullptr, c.rows));
    }
}

} // namespace
} // namespace neld::tool
