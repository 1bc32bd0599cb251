// Text regions placed by strips, S offsets and reference corners, transposed or not; the
// positions worked out by hand from T.88 6.4.5.
#include <gtest/gtest.h>

#include "host/t88/encoder.h"
#include "host/t88/segments.h"

namespace neld::host::t88::testing {
namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// One strip of instances: S step (IADS) and T within the strip (IAIT, when striped) of each,
// with its symbol (one ID bit: two symbols).
struct Placement {
    int32_t sStep; // the first instance's is its FS
    int32_t curT;
    uint32_t id;
};

std::vector<uint8_t> TextRegionData(uint16_t flags, int32_t stripDt,
                                    const std::vector<Placement>& placements, bool striped) {
    ArithEncoder encoder;
    IntegerEncoder iadt, iafs, iads, iait;
    Contexts iaid(2, 0);
    iadt.Encode(encoder, 0);
    iadt.Encode(encoder, stripDt);
    for (std::size_t i = 0; i < placements.size(); ++i) {
        (i == 0 ? iafs : iads).Encode(encoder, placements[i].sStep);
        if (striped) {
            iait.Encode(encoder, placements[i].curT);
        }
        encoder.Encode(iaid[1], static_cast<int>(placements[i].id));
    }
    iads.EncodeOob(encoder);
    const std::vector<uint8_t> coded = encoder.Finish();
    std::vector<uint8_t> data;
    for (uint32_t v : {20u, 20u, 0u, 0u}) {
        PutU32(data, v);
    }
    data.push_back(0);
    data.push_back(static_cast<uint8_t>(flags >> 8));
    data.push_back(static_cast<uint8_t>(flags));
    PutU32(data, static_cast<uint32_t>(placements.size()));
    data.insert(data.end(), coded.begin(), coded.end());
    return data;
}

struct Expected {
    int32_t s, t;
    uint32_t id;
    int64_t x, y; // top-left corner in the region
};

struct Case {
    const char* what;
    uint16_t flags;
    int32_t stripDt;
    bool striped;
    std::vector<Placement> placements;
    std::vector<Expected> expected;
};

TEST(TextRegionTest, PlacesInstancesAsT88Says) {
    // Symbol 0 is 2 wide and 3 high, symbol 1 is 3 wide and 2 high.
    Bitmap tall(2, 3, true);
    Bitmap wide(3, 2, true);
    const BitmapView symbols[] = {tall.view(), wide.view()};
    const Case cases[] = {
        // Two strips of two rows (STRIPT 10), top-right corner, SBDSOFFSET -1: S counts from
        // the right edge, and the second S is 5 + 3 - 1, then its width on.
        {"top right, striped, negative offset",
         0x7C34,
         5,
         true,
         {{4, 1, 0}, {3, 0, 1}},
         {{5, 11, 0, 4, 11}, {9, 10, 1, 7, 10}}},
        // Transposed with the bottom-left corner and SBDSOFFSET 2: S runs down the page,
        // counted from the symbol's bottom.
        {"transposed, bottom left, positive offset",
         0x0840,
         3,
         false,
         {{1, 0, 0}, {0, 0, 1}},
         {{3, 3, 0, 3, 1}, {6, 3, 1, 3, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> data =
            TextRegionData(c.flags, c.stripDt, c.placements, c.striped);
        const TextRegionSegment segment = DecodeTextRegionSegment(data, symbols, true);
        ASSERT_EQ(segment.result.instances.size(), c.expected.size());
        Bitmap region(20, 20);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const TextInstance& got = segment.result.instances[i];
            EXPECT_EQ(got.s, c.expected[i].s);
            EXPECT_EQ(got.t, c.expected[i].t);
            EXPECT_EQ(got.id, c.expected[i].id);
            region.Compose(symbols[c.expected[i].id], c.expected[i].x, c.expected[i].y,
                           ComposeOp::Or);
        }
        EXPECT_TRUE(segment.result.region == region);
    }
}

} // namespace
} // namespace neld::host::t88::testing
