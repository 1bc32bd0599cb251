// Text regions placed by strips, S offsets and reference corners, transposed or not; the
// positions worked out by hand from T.88 6.4.5.
#include <gtest/gtest.h>

#include <string>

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

// Bits written MSB first, with byte alignment and whole bytes in between.
class Bits {
public:
    void Put(const std::string& bits) {
        for (char c : bits) {
            if (used_ == 0) {
                bytes.push_back(0);
            }
            if (c == '1') {
                bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80u >> used_));
            }
            used_ = (used_ + 1) % 8;
        }
    }
    void PutValue(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            Put((value >> i) & 1 ? "1" : "0");
        }
    }
    void Align() { used_ = 0; }
    void PutBytes(const std::vector<uint8_t>& more) {
        Align();
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    std::vector<uint8_t> bytes;

private:
    int used_ = 0;
};

// A Huffman-coded text region of a refined instance and a plain one after it: the symbol-ID table,
// the standard tables' codes worked out by hand (B.11 "0" is 1, B.6 "00" + 7 bits is 0 to 127, B.14
// "0" is 0, B.1 "0" + 4 bits is 0 to 15, B.8 "00" + 1 bit is 0 or 1 and "01" is OOB), with the
// refinement's own bytes in between.
TEST(TextRegionTest, HuffmanRefinementReadsItsBytesAndGoesOn) {
    Bitmap symbol(5, 4);
    for (uint32_t i = 0; i < 4; ++i) {
        symbol.Set(i, i, 1);
    }
    Bitmap target = symbol;
    target.Set(4, 0, 1);
    ArithEncoder encoder;
    Contexts contexts(1u << 10, 0);
    RefinementParams params;
    params.width = symbol.width();
    params.height = symbol.height();
    params.grTemplate = 1;
    params.reference = symbol.view();
    EncodeRefinement(encoder, contexts, target, params);
    const std::vector<uint8_t> refinement = encoder.Finish();
    ASSERT_LT(refinement.size(), 16u);

    Bits bits;
    bits.Put("0000");
    bits.Put("0001"); // run code 1 (a code length of 1) has a code of length 1
    for (int i = 2; i < 35; ++i) {
        bits.Put("0000");
    }
    bits.Put("0"); // symbol 0: code length 1
    bits.Align();
    bits.Put("0");         // DT 1: STRIPT -1
    bits.Put("0");         // DT 1: the strip at T 0
    bits.Put("000000000"); // FS 0
    bits.Put("0");         // symbol 0
    bits.Put("1");         // refined
    bits.Put("0000");      // RDW, RDH, RDX, RDY all 0
    bits.Put("0");
    bits.PutValue(static_cast<uint32_t>(refinement.size()), 4); // RSIZE
    bits.PutBytes(refinement);
    bits.Put("001"); // DS 1: S from 4 (the refined symbol's right edge) to 5
    bits.Put("0");   // symbol 0
    bits.Put("0");   // not refined
    bits.Put("01");  // DS: OOB, the strip ends

    std::vector<uint8_t> data;
    for (uint32_t v : {10u, 10u, 0u, 0u}) {
        PutU32(data, v);
    }
    data.push_back(0);
    // Flags: SBHUFF, SBREFINE, top left, refinement template 1; Huffman flags: B.6, B.8,
    // B.11, B.14 four times, B.1.
    data.insert(data.end(), {uint8_t{0x80}, uint8_t{0x13}, uint8_t{0x00}, uint8_t{0x00}});
    PutU32(data, 2);
    data.insert(data.end(), bits.bytes.begin(), bits.bytes.end());

    const BitmapView symbols[] = {symbol.view()};
    const TextRegionSegment segment = DecodeTextRegionSegment(data, symbols, true);
    ASSERT_EQ(segment.result.instances.size(), 2u);
    const TextInstance& refined = segment.result.instances[0];
    EXPECT_EQ(refined.s, 0);
    EXPECT_EQ(refined.t, 0);
    ASSERT_EQ(refined.refined, 0u);
    ASSERT_EQ(segment.result.refined.size(), 1u);
    EXPECT_TRUE(segment.result.refined[0] == target);
    const TextInstance& plain = segment.result.instances[1];
    EXPECT_EQ(plain.s, 5);
    EXPECT_EQ(plain.t, 0);
    EXPECT_EQ(plain.refined, TextInstance::kNotRefined);
}

} // namespace
} // namespace neld::host::t88::testing
