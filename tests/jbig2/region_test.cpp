// Composition of decoded bitmaps into the page, and the decoder streams' parameter blocks.
#include <gtest/gtest.h>

#include "jbig2/jbig2_fixture.h"
#include "jbig2/region.h"
#include "neld/decoders.h"

namespace neld::test {
namespace {

struct ComposeFixture : ::testing::Test {
    ScriptedHost host;
    void SetUp() override {
        host.input().SetPart(SelectImage, Segment(0, 48, {}, PageInfo(16, 4)));
        ASSERT_EQ(JBIG2VwStreamSectionFunc(host.io(), SelectImage, host.proc()), NeldOk);
    }
    void TearDown() override { JBIG2VwStreamCloseFunc(host.io(), host.proc()); }
    void Compose(uint32_t width, uint32_t height, const Bytes& bits, int32_t x, int32_t y) {
        JBIG2ComposeRegion({width, height}, bits.data(), x, y, host.proc());
    }
    uint16_t Row(uint32_t r) {
        const Bytes page = host.Page();
        return static_cast<uint16_t>(page[2 * r] << 8 | page[2 * r + 1]);
    }
};

TEST_F(ComposeFixture, BitsLandAtTheirColumns) {
    // Width 10 at x = 3: page columns 3 to 12 from source columns 0 to 9.
    Compose(10, 1, {0xFF, 0xC0}, 3, 1);
    EXPECT_EQ(Row(1), 0x1FF8);
    EXPECT_EQ(host.jbig2().jbig2LockedPage, nullptr);
}

TEST_F(ComposeFixture, EveryColumnWithinAByteTakesOnlyTheBitmapsBits) {
    // Width 5 from a byte whose last three bits are set as well: they are not the bitmap's.
    for (int32_t x = 0; x <= 11; ++x) {
        SCOPED_TRACE(x);
        std::fill_n(reinterpret_cast<uint8_t*>(host.jbig2().jbig2ImageBuffer), 8, 0);
        Compose(5, 1, {0xFF}, x, 0);
        EXPECT_EQ(Row(0), 0xF800 >> x);
    }
    // Two rows of 9 columns at x = 6, the second byte of each row carrying stray bits.
    std::fill_n(reinterpret_cast<uint8_t*>(host.jbig2().jbig2ImageBuffer), 8, 0);
    Compose(9, 2, {0xA5, 0xFF, 0x5A, 0x7F}, 6, 1);
    EXPECT_EQ(Row(1), 0xA5 << 2 | 0x80 >> 6);
    EXPECT_EQ(Row(2), 0x5A << 2);
}

// Narrow rows are drawn a word at a time where eight bytes can be read, others a byte at a
// time: at every column, up to the page's last byte, with stray bits past the width, each
// row lands as the bits say, over a page already partly set. The bitmaps' bytes are exactly
// their rows, so that a read past them is the sanitizer's to see.
TEST(Compose, RowsOfEveryWidthLandAtEveryColumn) {
    constexpr uint32_t kWidth = 72;
    constexpr uint32_t kHeight = 6;
    constexpr uint32_t kStride = kWidth / 8;
    ScriptedHost host;
    host.input().SetPart(SelectImage, Segment(0, 48, {}, PageInfo(kWidth, kHeight)));
    ASSERT_EQ(JBIG2VwStreamSectionFunc(host.io(), SelectImage, host.proc()), NeldOk);
    uint32_t seed = 7;
    const auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (const uint32_t width : {1u, 5u, 8u, 9u, 23u, 48u, 55u, 56u, 57u, 64u, 72u}) {
        for (const uint32_t height : {1u, 2u, 3u}) {
            for (uint32_t x = 0; x + width <= kWidth; ++x) {
                for (const uint32_t y : {0u, kHeight - height}) {
                    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " +
                                 std::to_string(x) + "," + std::to_string(y));
                    auto* page = reinterpret_cast<uint8_t*>(host.jbig2().jbig2ImageBuffer);
                    for (uint32_t i = 0; i < kStride * kHeight; ++i) {
                        page[i] = random() & random();
                    }
                    const Bytes before = host.Page();
                    const uint32_t stride = (width + 7) / 8;
                    Bytes bits(std::size_t{stride} * height);
                    for (uint8_t& b : bits) {
                        b = random();
                    }
                    JBIG2ComposeRegion({width, height}, bits.data(), static_cast<int32_t>(x),
                                       static_cast<int32_t>(y), host.proc());
                    Bytes expected = before;
                    for (uint32_t r = 0; r < height; ++r) {
                        for (uint32_t c = 0; c < width; ++c) {
                            if ((bits[r * stride + c / 8] >> (7 - c % 8)) & 1) {
                                const uint32_t column = x + c;
                                expected[(y + r) * kStride + column / 8] |=
                                    static_cast<uint8_t>(0x80 >> (column % 8));
                            }
                        }
                    }
                    ASSERT_EQ(host.Page(), expected);
                }
            }
        }
    }
    JBIG2VwStreamCloseFunc(host.io(), host.proc());
}

TEST_F(ComposeFixture, OnlyBitmapsWhollyInsideAreDrawn) {
    struct Case {
        const char* what;
        uint32_t width, height;
        int32_t x, y;
        bool drawn;
    };
    const Case cases[] = {
        {"right edge at the page width", 4, 1, 12, 0, true},
        {"one pixel wider", 5, 1, 12, 0, false},
        {"last row", 1, 1, 0, 3, true},
        {"below the last row", 1, 1, 0, 4, false},
        {"left of the page", 2, 1, -1, 0, false},
        {"above the page", 1, 1, 0, -1, false},
        // Sums that wrap in 32 bits would land inside the page.
        {"huge x", 4, 1, INT32_MAX, 0, false},
        {"huge width", 0xFFFFFFF8u, 1, 8, 0, false},
        {"huge height", 1, 0xFFFFFFFEu, 0, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill_n(reinterpret_cast<uint8_t*>(host.jbig2().jbig2ImageBuffer), 8, 0);
        const Bytes bits(16, 0xFF);
        Compose(c.width, c.height, bits, c.x, c.y);
        const Bytes page = host.Page();
        EXPECT_EQ(std::count(page.begin(), page.end(), 0), c.drawn ? 7 : 8);
    }
}

TEST_F(ComposeFixture, WholeRowsAreOredBytewise) {
    Compose(16, 1, {0x0F, 0x00}, 0, 2);
    Compose(16, 1, {0xF0, 0x01}, 0, 2);
    EXPECT_EQ(Row(2), 0xFF01);
    // The page stays locked for the next row until the decode ends.
    EXPECT_NE(host.jbig2().jbig2LockedPage, nullptr);
}

TEST_F(ComposeFixture, RegionsAreOredWhateverTheirOperator) {
    // The generic region handler passes no operator: set page bits stay set.
    Compose(16, 1, {0xC0, 0x00}, 0, 0);
    JBIG2ComposeRegion({4, 1}, Bytes{0xA0}.data(), 0, 0, host.proc());
    EXPECT_EQ(Row(0) & 0xF000, 0xE000);
}

TEST_F(ComposeFixture, StripeEndRowsDoNotMoveRegions) {
    // Region locations are page coordinates, also after an end of stripe.
    host.jbig2().jbig2RowOffset = 1;
    Compose(16, 1, {0x80, 0x01}, 0, 2);
    EXPECT_EQ(Row(2), 0x8001);
    EXPECT_EQ(Row(3), 0);
}

TEST_F(ComposeFixture, ParameterBlocksOfTheTwoStreams) {
    Bytes data = Concat({Segment(5, 0, {}, {}), Segment(3, 38, {}, Bytes(30, 0x11))});
    host.input().SetPart(SelectImage, data);
    host.input().Seek(SeekStart, 11 + 11);
    host.jbig2().jbig2Header.segmentType = 5;
    host.jbig2().jbig2Header.dataLength = 30;
    host.jbig2().jbig2TextSymbolCount = 7;
    ASSERT_EQ(JBIG2OpenRegionDecoder(host.io(), host.proc()), NeldOk);
    ASSERT_EQ(host.ranges.size(), 1u);
    EXPECT_EQ(host.ranges[0].source, host.io());
    EXPECT_EQ(host.ranges[0].firstByte, 22u);
    EXPECT_EQ(host.ranges[0].lastByte, 51u);
    ASSERT_EQ(host.decoders.size(), 1u);
    const JBIG2DecoderParams& p = host.decoders[0].params;
    EXPECT_EQ(p.source, host.jbig2().jbig2Substream);
    EXPECT_EQ(p.zero8, 0u);
    EXPECT_EQ(p.constant23, 23u);
    EXPECT_EQ(p.zero16, 0u);
    EXPECT_EQ(p.zero28, 0u);
    EXPECT_EQ(p.segmentType, 5u);
    // Type 5 gets no symbols and no report.
    EXPECT_EQ(p.symbolCount, 0u);
    EXPECT_EQ(p.symbols, nullptr);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_EQ(host.decoders[0].segmentData, Bytes(30, 0x11));
    // The parent's position is untouched.
    EXPECT_EQ(host.input().position(), 22u);

    // A text region without dictionaries is reported and still opened; the previous pair is
    // closed first.
    host.jbig2().jbig2Header.segmentType = 6;
    ASSERT_EQ(JBIG2OpenRegionDecoder(host.io(), host.proc()), NeldOk);
    EXPECT_EQ(host.errors, std::vector<int32_t>{NeldErrData});
    EXPECT_EQ(host.decoders[1].params.symbolCount, 7u);
    EXPECT_EQ(host.openStreams, 2);
    JBIG2CloseRegionDecoder(host.proc());
    EXPECT_EQ(host.openStreams, 0);
}

TEST_F(ComposeFixture, FailedOpensKeepWhatWasOpened) {
    host.jbig2().jbig2Header.dataLength = 4;
    host.input().failTellAt = 1;
    host.input().failStatus = 0x77;
    EXPECT_EQ(JBIG2OpenRegionDecoder(host.io(), host.proc()), 0x77);
    host.failDecoderAt = 1;
    EXPECT_NE(JBIG2OpenRegionDecoder(host.io(), host.proc()), NeldOk);
    EXPECT_NE(host.jbig2().jbig2Substream, nullptr);
    EXPECT_EQ(host.jbig2().jbig2Decoder, nullptr);
}

} // namespace
} // namespace neld::test
