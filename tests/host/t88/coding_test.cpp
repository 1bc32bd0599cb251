// The integer decoders, the Huffman tables and generic regions, checked against the fixture
// encoder and against codes worked out by hand from T.88's tables.
#include <gtest/gtest.h>

#include <random>

#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "host/t88/generic_region.h"
#include "host/t88/huffman.h"
#include "host/t88/page_composer.h"
#include "host/t88/segments.h"

namespace neld::host::t88::testing {
namespace {

// Codes `values` and then OOB with one integer coder, and decodes them with one decoder.
void ExpectIntegersRoundTrip(const std::vector<int32_t>& values) {
    ArithEncoder encoder;
    IntegerEncoder ia;
    for (int32_t v : values) {
        ia.Encode(encoder, v);
    }
    ia.EncodeOob(encoder);
    const std::vector<uint8_t> coded = encoder.Finish();

    DecisionBudget budget;
    ArithDecoder decoder(coded, budget);
    IntegerDecoder decode;
    for (std::size_t i = 0; i < values.size(); ++i) {
        int32_t got = 0;
        ASSERT_TRUE(decode.Decode(decoder, got)) << i;
        ASSERT_EQ(got, values[i]) << i;
    }
    int32_t got = 0;
    EXPECT_FALSE(decode.Decode(decoder, got));
}

TEST(IntegerDecoderTest, DecodesWhatTheEncoderCoded) {
    // Values at the edges of every range of Annex A.2.
    ExpectIntegersRoundTrip({0,   1,    -1,   3,    4,          19,         20,
                             83,  84,   339,  340,  4435,       4436,       -4436,
                             999, 1000, -999, 1234, 0x7FFFFFFF, -0x7FFFFFFF});
}

// Many values through the same contexts, so that the states adapt and every context of the
// tree is moved while its neighbours are read: runs of 1-bits past the eighth bit come back to
// the same context (prev 511) decision after decision.
TEST(IntegerDecoderTest, AdaptedContextsDecodeWhatTheEncoderCoded) {
    std::mt19937 random(20);
    std::vector<int32_t> values;
    for (int i = 0; i < 3000; ++i) {
        const int32_t ranges[] = {3, 19, 83, 339, 4435, 0x7FFFFFFF};
        const int32_t top = ranges[random() % 6];
        const auto v = static_cast<int32_t>(random() % (static_cast<uint32_t>(top) + 1));
        values.push_back(random() % 2 ? -v : v);
        if (i % 7 == 0) {
            values.push_back(0x7FFFFFFF); // 4436 + 0x7FFFEEAB: long runs of 1-bits
        }
    }
    ExpectIntegersRoundTrip(values);
}

TEST(SymbolIdDecoderTest, DecodesWhatTheEncoderCodedAtEveryCodeLength) {
    std::mt19937 random(21);
    for (int length : {0, 1, 2, 5, 11, 16}) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < 2000; ++i) {
            // Mostly a few common symbols, as text has, and some of any other.
            const uint32_t any = length == 0 ? 0 : static_cast<uint32_t>(random() % (1u << length));
            ids.push_back(random() % 4 != 0 ? any % 5 % (1u << length) : any);
        }
        ArithEncoder encoder;
        Contexts contexts(std::size_t{1} << length, 0);
        for (uint32_t id : ids) {
            EncodeSymbolId(encoder, contexts, id, length);
        }
        const std::vector<uint8_t> coded = encoder.Finish();
        DecisionBudget budget;
        ArithDecoder decoder(coded, budget);
        SymbolIdDecoder decode(static_cast<uint32_t>(length));
        for (std::size_t i = 0; i < ids.size(); ++i) {
            ASSERT_EQ(decode.Decode(decoder), ids[i]) << "length " << length << ", id " << i;
        }
    }
}

// Bits written as a string of '0' and '1', padded with zeros to whole bytes.
std::vector<uint8_t> BitsOf(const std::string& bits) {
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (0x80u >> (i % 8)));
        }
    }
    return bytes;
}

struct HuffmanCase {
    int table;
    std::string bits;
    std::optional<int32_t> value; // none: OOB
};

TEST(HuffmanTableTest, StandardTablesDecodeHandWorkedCodes) {
    const std::string one32 = "00000000000000000000000000000001";
    const HuffmanCase cases[] = {
        {1, "00101", 5},           // 0 + 4 bits
        {1, "1000000001", 17},     // 10 + 8 bits, from 16
        {1, "111" + one32, 65809}, // upper range
        {2, "0", 0},
        {2, "10", 1},
        {2, "1110101", 8},           // 3 + 5
        {2, "111111", std::nullopt}, // OOB
        {3,
         "11111110"
         "00000001",
         -255},                        // -256 + 1
        {3, "11111111" + one32, -258}, // lower range: -257 - 1
        {3, "111110", std::nullopt},
        {4, "0", 1},
        {4, "110", 3},
        {6, "000000000", 0}, // 00 + 7 bits, from 0
        {8, "01", std::nullopt},
        {8, "001", 1},
        {11, "0", 1},
        {11, "101", 3},
        {14, "0", 0},
        {14, "100", -2},
        {15, "0", 0},
        {15, "100", -1},
        {15, "101", 1},
    };
    for (const HuffmanCase& c : cases) {
        SCOPED_TRACE("table B." + std::to_string(c.table) + " bits " + c.bits);
        const std::vector<uint8_t> bytes = BitsOf(c.bits);
        BitReader reader(bytes);
        int32_t value = 0;
        const bool present = StandardTable(c.table).Decode(reader, value);
        ASSERT_EQ(present, c.value.has_value());
        if (present) {
            EXPECT_EQ(value, *c.value);
        }
    }
}

Bitmap RandomBitmap(uint32_t width, uint32_t height, double density, uint32_t seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution black(density);
    Bitmap b(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        // Runs of repeated rows, so that typical prediction has something to predict.
        if (y > 0 && random() % 4 == 0) {
            std::copy_n(b.Row(y - 1), b.stride(), b.Row(y));
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            if (black(random)) {
                b.Set(x, y, 1);
            }
        }
    }
    return b;
}

struct RoundTrip {
    uint32_t width;
    uint32_t height;
    double density;
    GenericEncoding encoding;
};

// Composition works a byte of the page at a time; every operator at every bit offset, sources
// reaching past each edge, gives what combining pixel by pixel gives.
TEST(BitmapTest, ComposeMatchesPixelByPixelCombination) {
    std::mt19937 engine(7);
    auto random = [&] { return static_cast<uint32_t>(engine()); };
    auto noise = [&](uint32_t w, uint32_t h) {
        Bitmap b(w, h);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                b.Set(x, y, static_cast<int>(random() & 1));
            }
        }
        return b;
    };
    const ComposeOp ops[] = {ComposeOp::Or, ComposeOp::And, ComposeOp::Xor, ComposeOp::Xnor,
                             ComposeOp::Replace};
    for (int round = 0; round < 400; ++round) {
        const Bitmap page = noise(1 + random() % 40, 1 + random() % 6);
        const Bitmap source = noise(1 + random() % 30, 1 + random() % 6);
        const int64_t x = static_cast<int64_t>(random() % 60) - 25;
        const int64_t y = static_cast<int64_t>(random() % 10) - 4;
        const ComposeOp op = ops[round % 5];
        Bitmap composed = page;
        composed.Compose(source.view(), x, y, op);
        for (uint32_t py = 0; py < page.height(); ++py) {
            for (uint32_t px = 0; px < page.width(); ++px) {
                const int old = page.Get(px, py);
                const bool inside =
                    px >= x && px < x + source.width() && py >= y && py < y + source.height();
                const int v = inside ? source.Get(px - x, py - y) : 0;
                const int expected = !inside                 ? old
                                     : op == ComposeOp::Or   ? (old | v)
                                     : op == ComposeOp::And  ? (old & v)
                                     : op == ComposeOp::Xor  ? (old ^ v)
                                     : op == ComposeOp::Xnor ? (old ^ v ^ 1)
                                                             : v;
                ASSERT_EQ(composed.Get(px, py), expected)
                    << "round " << round << " at " << px << "," << py;
            }
        }
        // Bits past the page's width stay clear.
        for (uint32_t py = 0; py < page.height(); ++py) {
            const uint8_t last = composed.Row(py)[RowBytes(page.width()) - 1];
            ASSERT_EQ(last & (0xFF >> (((page.width() - 1) & 7) + 1)), 0) << "round " << round;
        }
    }
}

// Columns are cut a byte at a time too; columns past the bitmap are white.
TEST(BitmapTest, ColumnsMatchPixelByPixelCopy) {
    std::mt19937 engine(11);
    auto random = [&] { return static_cast<uint32_t>(engine()); };
    for (int round = 0; round < 300; ++round) {
        Bitmap bitmap(1 + random() % 40, 1 + random() % 5);
        for (uint32_t y = 0; y < bitmap.height(); ++y) {
            for (uint32_t x = 0; x < bitmap.width(); ++x) {
                bitmap.Set(x, y, static_cast<int>(random() & 1));
            }
        }
        const uint32_t x = random() % 45;
        const uint32_t width = 1 + random() % 30;
        const Bitmap cut = bitmap.Columns(x, width);
        ASSERT_EQ(cut.width(), width);
        for (uint32_t y = 0; y < bitmap.height(); ++y) {
            for (uint32_t c = 0; c < width; ++c) {
                ASSERT_EQ(cut.Get(c, y), bitmap.Get(int64_t{x} + c, y))
                    << "round " << round << " at " << c << "," << y;
            }
            const uint8_t last = cut.Row(y)[RowBytes(width) - 1];
            ASSERT_EQ(last & (0xFF >> (((width - 1) & 7) + 1)), 0) << "round " << round;
        }
    }
}

TEST(GenericRegionTest, RandomBitmapsDecodeExactly) {
    const RoundTrip cases[] = {
        {0, 4, 0.5, {}},
        {0, 4, 0.5, {false, true}},
        {1, 1, 0.5, {}},
        {7, 3, 0.5, {}},
        {13, 40, 0.1, {}},
        {99, 57, 0.5, {}},
        {333, 21, 0.02, {}},
        {13, 40, 0.3, {false, true}},
        {251, 64, 0.05, {false, true}},
        {1, 9, 0.5, {true, false}},
        {13, 40, 0.3, {true, false}},
        {250, 64, 0.5, {true, false}},
        {3001, 5, 0.001, {true, false}},
        {3001, 5, 0.999, {true, false}},
    };
    uint32_t seed = 1;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                     (c.encoding.mmr      ? " MMR"
                      : c.encoding.tpgdon ? " TPGDON"
                                          : ""));
        const Bitmap original = RandomBitmap(c.width, c.height, c.density, seed++);
        const std::vector<uint8_t> data = GenericRegionSegmentData(original, 5, 7, c.encoding);
        const GenericRegionSegment decoded = DecodeGenericRegionSegment(data);
        EXPECT_EQ(decoded.info.x, 5);
        EXPECT_EQ(decoded.info.y, 7);
        EXPECT_TRUE(decoded.bitmap == original);
    }
}

// A small region is decoded in one call, a large one a row at a time: on the same data, with
// every template, with and without typical prediction, both give the same rows, adapt the
// contexts alike and leave the decoder where the other leaves it.
TEST(GenericRegionTest, WholeRegionsDecodeAsTheirRowsOneByOne) {
    std::mt19937 random(20);
    std::vector<uint8_t> data(4000);
    for (uint8_t& byte : data) {
        // Skewed, so that regions have runs of white as well as busy stretches.
        byte = static_cast<uint8_t>(random() & random() & 0xFF);
    }
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {7, 3}, {23, 31}, {64, 9}, {130, 17}};
    for (uint8_t gbTemplate = 0; gbTemplate < 4; ++gbTemplate) {
        for (const bool tpgdon : {false, true}) {
            for (const auto& [width, height] : sizes) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " template " +
                             std::to_string(gbTemplate) + (tpgdon ? " TPGDON" : ""));
                GenericRegionParams params;
                params.width = width;
                params.height = height;
                params.gbTemplate = gbTemplate;
                params.tpgdon = tpgdon;
                params.SetNominalAt();

                DecisionBudget wholeBudget;
                ArithDecoder wholeDecoder(data, wholeBudget);
                Contexts wholeContexts;
                const Bitmap whole = DecodeGenericRegion(params, wholeDecoder, wholeContexts);

                DecisionBudget rowBudget;
                ArithDecoder rowDecoder(data, rowBudget);
                Contexts rowContexts;
                Bitmap rows(width, height);
                GenericRegionRows reader(params, rowDecoder, rowContexts);
                for (uint32_t y = 0; y < height; ++y) {
                    std::copy_n(reader.Next(), rows.stride(), rows.Row(y));
                }
                EXPECT_TRUE(whole == rows);
                EXPECT_EQ(wholeContexts, rowContexts);
                for (int i = 0; i < 64; ++i) {
                    ASSERT_EQ(wholeDecoder.Decode(wholeContexts[i]),
                              rowDecoder.Decode(rowContexts[i]));
                }
            }
        }
    }
}

// A region without columns codes nothing, however many rows it declares, and an MMR region
// ends with its end of block: the rows after are not gone through one by one, which for four
// billion rows would take minutes.
TEST(GenericRegionTest, ARegionWithoutColumnsGoesThroughNoRows) {
    for (const bool mmr : {false, true}) {
        SCOPED_TRACE(mmr ? "MMR" : "arithmetic");
        // Width 0, height 0xFFFFFFF0, at (0, 0), ORed.
        std::vector<uint8_t> data = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        data.push_back(mmr ? 0x01 : 0); // MMR, or template 0 with its adaptive pixels
        if (!mmr) {
            data.insert(data.end(), {3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE});
        }
        data.insert(data.end(), {0x00, 0x10, 0x01}); // MMR: end of block
        const GenericRegionSegment region = DecodeGenericRegionSegment(data);
        EXPECT_EQ(region.bitmap.width(), 0u);
        EXPECT_EQ(region.bitmap.height(), 0xFFFFFFF0u);
    }
}

// Rows after an end-of-block code are white.
TEST(GenericRegionTest, MmrRowsAfterEndOfBlockAreWhite) {
    const Bitmap top = RandomBitmap(40, 3, 0.5, 9);
    std::vector<uint8_t> coded = EncodeGenericMmr(top);
    GenericRegionParams params;
    params.mmr = true;
    params.width = 40;
    params.height = 6;
    const Bitmap decoded = DecodeGenericMmr(params, coded);
    Bitmap expected(40, 6);
    expected.Compose(top.view(), 0, 0, ComposeOp::Replace);
    EXPECT_TRUE(decoded == expected);
}

TEST(FileReaderTest, ReadsTheFixtureEncodersFiles) {
    const Bitmap page = RandomBitmap(77, 31, 0.3, 4);
    const Jbig2File file = ReadJbig2File(Jbig2FileOfPage(page));
    ASSERT_EQ(file.segments.size(), 4u);
    EXPECT_EQ(file.segments[0].type, PageInformation);
    EXPECT_EQ(file.segments[3].type, EndOfFile);
    EXPECT_EQ(file.pageCount, 1u);
    EXPECT_TRUE(ComposePage(file) == page);
    // The embedded stream is what the encoder makes for a PDF.
    EXPECT_EQ(file.EmbeddedStream(), EmbeddedPage(page));
}

// The random-access organisation puts every header before the data.
TEST(FileReaderTest, ReadsRandomAccessFiles) {
    const Bitmap page = RandomBitmap(20, 10, 0.3, 5);
    const Jbig2File sequential = ReadJbig2File(Jbig2FileOfPage(page));
    std::vector<uint8_t> bytes = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x02};
    for (const Segment& s : sequential.segments) {
        bytes.insert(bytes.end(), s.header.begin(), s.header.end());
    }
    for (const Segment& s : sequential.segments) {
        bytes.insert(bytes.end(), s.data.begin(), s.data.end());
    }
    const Jbig2File file = ReadJbig2File(bytes);
    EXPECT_FALSE(file.sequential);
    EXPECT_FALSE(file.pageCount.has_value());
    EXPECT_EQ(file.EmbeddedStream(), sequential.EmbeddedStream());
}

// A generic region whose length is not stated runs to its end marker and row count.
TEST(FileReaderTest, FindsTheEndOfAnUnstatedLength) {
    const Bitmap page = RandomBitmap(20, 10, 0.3, 6);
    std::vector<uint8_t> data = GenericRegionSegmentData(page, 0, 0);
    for (uint8_t b : {uint8_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{10}}) {
        data.push_back(b); // row count
    }
    std::vector<uint8_t> segment = SegmentBytes(1, ImmediateGenericRegion, 1, {}, data);
    for (int i = 0; i < 4; ++i) {
        segment[7 + static_cast<std::size_t>(i)] = 0xFF; // the length field
    }
    segment.insert(segment.end(), {0, 0, 0, 2, 0x31, 0, 1, 0, 0, 0, 0}); // end of page
    std::vector<uint8_t> bytes = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x03};
    bytes.insert(bytes.end(), segment.begin(), segment.end());
    const Jbig2File file = ReadJbig2File(bytes);
    ASSERT_EQ(file.segments.size(), 2u);
    EXPECT_EQ(file.segments[0].data, data);
    EXPECT_EQ(file.segments[1].type, EndOfPage);
}

} // namespace
} // namespace neld::host::t88::testing
