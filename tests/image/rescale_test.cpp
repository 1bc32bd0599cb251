// Row-format helpers and the rescaler, called directly on host blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/platform/memory.h"
#include "image/rescale.h"
#include "image/row_format.h"
#include "neld/host_services.h"

namespace {

using neld::BuildScaleTable;
using neld::FreeScaleTable;
using neld::RescaleBitmap;
using neld::ScaleBitmap;
using Bytes = std::vector<uint8_t>;

// The handle is used directly as an address, and the copy writes through it at once, so call this
// before arming a memory fault. The caller owns the block.
NeldHandle Block(const Bytes& bytes) {
    const NeldHandle h = SYSNativeAlloc(static_cast<uint32_t>(bytes.size()));
    std::memcpy(reinterpret_cast<void*>(h), bytes.data(), bytes.size());
    return h;
}

// Copies the bytes out, so the result can still be compared once the block is freed. The caller
// supplies `size`, since the handle is read here as a bare address.
Bytes Contents(NeldHandle h, std::size_t size) {
    const auto* p = reinterpret_cast<const uint8_t*>(h);
    return Bytes(p, p + size);
}

// Pixel bytes of each row, without the padding.
std::vector<Bytes> RowsOf(NeldHandle h, uint32_t rows, uint32_t stride, uint32_t bytes) {
    std::vector<Bytes> out;
    for (uint32_t r = 0; r < rows; ++r) {
        const auto* p = reinterpret_cast<const uint8_t*>(h) + r * stride;
        out.emplace_back(p, p + bytes);
    }
    return out;
}

// Gives each test its own FilterProc and fails any test that ends with more or fewer live blocks
// than it began with, so each result handle has to be freed in the test body.
class RowFormat : public ::testing::Test {
protected:
    void SetUp() override {
        proc_ = VwAllocProc();
        // Counted after VwAllocProc, so whatever blocks the proc holds belong to the baseline;
        // TearDown therefore compares before it frees the proc.
        before_ = neld::host::CurrentMemoryStats().liveBlocks;
    }
    void TearDown() override {
        EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before_);
        // A fault still armed at the end of a test would otherwise reach the allocations of the
        // next one.
        neld::host::ClearMemoryFaults();
        VwFreeProc(proc_);
    }
    FilterProc* proc_ = nullptr;
    std::size_t before_ = 0;
};

TEST_F(RowFormat, ExpandMaskBitsWidensBitsToBytes) {
    // 0xA8 is 10101000 and 0x50 is 01010000; five bits of each are used, high bit first, and each
    // source row starts on a new byte. The widened rows of 5 bytes lie 8 apart.
    const uint8_t source[] = {0xA8, 0x50};
    const NeldHandle h = neld::ExpandMaskBits(5, 2, source);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(RowsOf(h, 2, 8, 5), (std::vector<Bytes>{{255, 0, 255, 0, 255}, {0, 255, 0, 255, 0}}));
    SYSNativeFree(h);
    neld::host::FailAllocation(1);
    EXPECT_EQ(neld::ExpandMaskBits(5, 2, source), 0u);
}

TEST_F(RowFormat, CopyMaskRowsAlignsRows) {
    // The distance between source rows comes from the section, here 3 with no padding, while the
    // copy starts its rows 4 bytes apart.
    proc_->section.maskRowBytes = 3;
    const uint8_t source[] = {1, 2, 3, 4, 5, 6};
    const NeldHandle h = neld::CopyMaskRows(3, 2, source, proc_);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(RowsOf(h, 2, 4, 3), (std::vector<Bytes>{{1, 2, 3}, {4, 5, 6}}));
    SYSNativeFree(h);
}

// Entry i stands at i * s / d in the source: `index` is the whole part, `right` the fraction in
// 256ths and `left` the rest of 256. From 2 to 4, entry 1 stands at 0.5, giving index 0 and
// weights 128 and 128. The entry past the end repeats the last index with both weights 0.
TEST_F(RowFormat, ScaleTables) {
    struct Case {
        uint32_t s, d;
        std::vector<uint32_t> index;
        std::vector<uint16_t> left, right;
    };
    for (const Case& c :
         {Case{4, 2, {0, 2, 2}, {256, 256, 0}, {0, 0, 0}},
          Case{2, 4, {0, 0, 1, 1, 1}, {256, 128, 256, 128, 0}, {0, 128, 0, 128, 0}}}) {
        SCOPED_TRACE(c.s * 10 + c.d);
        neld::ScaleTable* t = BuildScaleTable(c.s, c.d);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->count, c.d + 1);
        EXPECT_EQ(std::vector<uint32_t>(t->index, t->index + t->count), c.index);
        EXPECT_EQ(std::vector<uint16_t>(t->left, t->left + t->count), c.left);
        EXPECT_EQ(std::vector<uint16_t>(t->right, t->right + t->count), c.right);
        FreeScaleTable(t);
    }
    EXPECT_EQ(BuildScaleTable(0, 4), nullptr);
    EXPECT_EQ(BuildScaleTable(4, 0), nullptr);
    // The quotient is taken first: 1/98 in double precision makes 127, not 128.
    neld::ScaleTable* t = BuildScaleTable(1, 98);
    ASSERT_NE(t, nullptr);
    // 49 times the rounded quotient falls just short of 0.5, so the fraction is cut to 127, and
    // `left` takes 129 to keep the sum at 256.
    EXPECT_EQ(t->index[49], 0u);
    EXPECT_EQ(t->right[49], 127);
    EXPECT_EQ(t->left[49], 129);
    FreeScaleTable(t);
    // Any missing block gives none and leaves nothing behind.
    for (uint64_t nth = 1; nth <= 4; ++nth) {
        // Counting restarts for each round, so every one of the first four allocations fails once;
        // TearDown's block count shows whether the earlier ones were released.
        neld::host::FailAllocation(nth);
        EXPECT_EQ(BuildScaleTable(4, 2), nullptr) << nth;
        neld::host::ClearMemoryFaults();
    }
}

// Rescales `source` and returns the result's rows, or the status in `status`.
struct Rescaled {
    // Whatever the status, the caller frees `bitmap.bits` once: after a success it is the result,
    // after a failure still the source block.
    uint32_t status;
    ScaleBitmap bitmap;
};

Rescaled Rescale(FilterProc* proc, const Bytes& source, uint32_t bits, uint32_t w, uint32_t h,
                 uint32_t tw, uint32_t th) {
    // The image goes in with its own size and depth, and RescaleBitmap updates it in place; the
    // target supplies only the width and height.
    ScaleBitmap image{Block(source), 0, bits, w, h};
    const ScaleBitmap target{0, 0, 0, tw, th};
    const uint32_t status = RescaleBitmap(proc, &image, &target, bits);
    return {status, image};
}

TEST_F(RowFormat, TwentyFourBitEnlargementRepeatsPixels) {
    const Bytes source = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    auto r = Rescale(proc_, source, 24, 2, 2, 4, 4);
    ASSERT_EQ(r.status, 0u);
    const Bytes top = {1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6};
    const Bytes bottom = {7, 8, 9, 7, 8, 9, 10, 11, 12, 10, 11, 12};
    EXPECT_EQ(RowsOf(r.bitmap.bits, 4, 12, 12), (std::vector<Bytes>{top, top, bottom, bottom}));
    EXPECT_EQ(r.bitmap.width, 4u);
    SYSNativeFree(r.bitmap.bits);
}

TEST_F(RowFormat, ThreeBitEnlargementGivesEightBitValues) {
    proc_->descA.bitsPerComponent = 1;
    proc_->descA.componentCount = 3;
    // The top three bits of 0xA0 are 101, so the one pixel is 5. It is repeated as the value 5,
    // not stretched to the 8-bit range, and the descriptor is rewritten to match the new depth.
    auto r = Rescale(proc_, {0xA0, 0x00, 0x00, 0x00}, 3, 1, 1, 2, 2);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(RowsOf(r.bitmap.bits, 2, 4, 2), (std::vector<Bytes>{{5, 5}, {5, 5}}));
    EXPECT_EQ(r.bitmap.bitsPerPixel, 8u);
    EXPECT_EQ(proc_->descA.bitsPerComponent, 8);
    EXPECT_EQ(proc_->descA.componentCount, 1);
    SYSNativeFree(r.bitmap.bits);
}

TEST_F(RowFormat, EightBitPassesInEachDirection) {
    struct Case {
        const char* name;
        Bytes source;
        uint32_t w, h, tw, th;
        std::vector<Bytes> rows; // pixel bytes of the result
    };
    // Reducing 0 255 0 255 to two pixels averages the first pair to 127 (127.5 cut), while the
    // last pixel takes source pixel 2 alone, hence 0. Enlarging 0 255 to four puts 127 at the half
    // step and repeats 255 at the end, where there is no right neighbour. The vertical cases
    // follow the same rule on rows padded to 4 bytes.
    const std::vector<Case> cases = {
        {"horizontal reduction", {0, 255, 0, 255}, 4, 1, 2, 1, {{127, 0}}},
        {"horizontal enlargement", {0, 255, 0, 0}, 2, 1, 4, 1, {{0, 127, 255, 255}}},
        {"vertical reduction",
         {0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0},
         1,
         4,
         1,
         2,
         {{127}, {0}}},
        {"both directions grow",
         {0, 255, 0, 0, 255, 0, 0, 0},
         2,
         2,
         4,
         4,
         {{0, 127, 255, 255}, {127, 127, 127, 127}, {255, 127, 0, 0}, {255, 127, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Rescale(proc_, c.source, 8, c.w, c.h, c.tw, c.th);
        ASSERT_EQ(r.status, 0u);
        EXPECT_EQ(r.bitmap.width, c.tw);
        EXPECT_EQ(r.bitmap.height, c.th);
        EXPECT_EQ(RowsOf(r.bitmap.bits, c.th, (c.tw + 3) / 4 * 4, c.tw), c.rows);
        SYSNativeFree(r.bitmap.bits);
    }
}

TEST_F(RowFormat, OneBitSourceComesBackAtEightBits) {
    // Pixels alternate in pairs: 1100 1100 ... so each reduced pixel averages 255 and 255 or
    // 0 and 0; the shifted pattern gives the mean of 0 and 255.
    auto r = Rescale(proc_, {0x66, 0x66}, 1, 16, 1, 8, 1);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.bitmap.bitsPerPixel, 8u);
    // Widened: 0 255 255 0 0 255 255 0 ...; pixel 7 is widened pixel 14 (255) alone.
    EXPECT_EQ(RowsOf(r.bitmap.bits, 1, 8, 8),
              (std::vector<Bytes>{{127, 127, 127, 127, 127, 127, 127, 255}}));
    SYSNativeFree(r.bitmap.bits);
}

TEST_F(RowFormat, FailuresLeaveTheSourceAsGiven) {
    const Bytes source = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    // A 24-bit bitmap that grows in width and shrinks in height needs the 8-bit passes.
    auto mixed = Rescale(proc_, source, 24, 2, 2, 4, 1);
    EXPECT_EQ(mixed.status, 15u);
    EXPECT_EQ(Contents(mixed.bitmap.bits, source.size()), source);
    EXPECT_EQ(mixed.bitmap.width, 2u);
    SYSNativeFree(mixed.bitmap.bits);
    // No memory for a pass, at each allocation of a two-pass rescale.
    for (uint64_t nth = 1; nth <= 8; ++nth) {
        SCOPED_TRACE(nth);
        // Allocated before the fault is armed, so that `nth` counts only the rescaler's own
        // allocations.
        const NeldHandle src = Block({0, 255, 0, 0, 255, 0, 0, 0});
        ScaleBitmap image{src, 0, 8, 2, 2};
        const ScaleBitmap target{0, 0, 0, 4, 4};
        neld::host::FailAllocation(nth);
        const uint32_t status = RescaleBitmap(proc_, &image, &target, 8);
        neld::host::ClearMemoryFaults();
        // Where `nth` lies beyond the allocations the rescale makes, it succeeds; the image then
        // holds the result, and `src` must not be freed again.
        if (status == 0) {
            SYSNativeFree(image.bits);
            continue;
        }
        EXPECT_EQ(status, 13u);
        EXPECT_EQ(image.bits, src);
        EXPECT_EQ(Contents(src, 8), (Bytes{0, 255, 0, 0, 255, 0, 0, 0}));
        SYSNativeFree(src);
    }
    // Targets whose size passes 32 bits are refused, not allocated short.
    auto huge = Rescale(proc_, {9, 0, 0, 0}, 8, 1, 1, 0x10000, 0x10001);
    EXPECT_EQ(huge.status, 13u);
    SYSNativeFree(huge.bitmap.bits);
    auto hugeNearest = Rescale(proc_, {9, 9, 9, 0}, 24, 1, 1, 0x10000, 0x10001);
    EXPECT_EQ(hugeNearest.status, 13u);
    SYSNativeFree(hugeNearest.bitmap.bits);
}

} // namespace
