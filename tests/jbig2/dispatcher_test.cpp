// The segment dispatcher: page-level segments, generic regions and refused types.
#include <gtest/gtest.h>

#include "jbig2/jbig2_fixture.h"
#include "neld/decoders.h"

namespace neld::test {
namespace {

constexpr uint8_t Generic = 38;
constexpr uint8_t LosslessGeneric = 39;

// The rows a generic region's decoder delivers: row r of the region is all 0xFF >> r.
Bytes RowsFor(const DecoderOpen& open, uint32_t rows) {
    const Bytes& data = open.segmentData;
    if (data.size() < 4) {
        return {};
    }
    const uint32_t width =
        static_cast<uint32_t>(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3]);
    Bytes out;
    for (uint32_t r = 0; r < rows; ++r) {
        out.insert(out.end(), (width + 7) / 8, static_cast<uint8_t>(0xFF >> r));
    }
    return out;
}

struct DispatchFixture : ::testing::Test {
    ScriptedHost host;
    uint32_t regionRows = 4;

    void SetUp() override {
        host.SetScript([this](const DecoderOpen& open) { return RowsFor(open, regionRows); });
    }
    void TearDown() override {
        JBIG2VwStreamCloseFunc(host.io(), host.proc());
        EXPECT_EQ(host.openStreams, 0);
    }
    NeldStatus Decode(const Bytes& segments, uint32_t selector = SelectImage) {
        host.input().SetPart(selector, segments);
        const NeldStatus status = JBIG2VwStreamSectionFunc(host.io(), selector, host.proc());
        if (status != NeldOk) {
            return status;
        }
        return JBIG2VwStreamReadFunc(host.io(), selector, host.proc());
    }
    Bytes Page8(uint32_t height) { return Segment(0, 48, {}, PageInfo(8, height)); }
    static Bytes EndOfPage() { return Segment(99, 49, {}, {}); }
};

TEST_F(DispatchFixture, GenericRegionFillsItsRows) {
    const Bytes region = Segment(1, LosslessGeneric, {}, GenericRegionData(8, 4, 0, 2));
    ASSERT_EQ(Decode(Concat({Page8(8), region, EndOfPage()})), NeldOk);
    EXPECT_EQ(host.Page(), (Bytes{0, 0, 0xFF, 0x7F, 0x3F, 0x1F, 0, 0}));
    // The byte range covers the whole segment data, region information included.
    ASSERT_EQ(host.ranges.size(), 1u);
    EXPECT_EQ(host.ranges[0].lastByte - host.ranges[0].firstByte + 1, 18u);
    EXPECT_EQ(host.decoders[0].params.segmentType, LosslessGeneric);
    // End of page stays pending: a further call returns at once without reading.
    const std::size_t ops = host.input().ops.size();
    EXPECT_EQ(JBIG2VwStreamReadFunc(host.io(), SelectImage, host.proc()), NeldOk);
    EXPECT_EQ(host.input().ops.size(), ops);
}

TEST_F(DispatchFixture, ReadsAreSingleBytesAndSeeksFollowTheSegments) {
    host.SetScript([](const DecoderOpen& open) {
        return open.params.segmentType == 0 ? PointerBytes({MakeSymbol(1, 1, {})})
                                            : RowsFor(open, 4);
    });
    const Bytes dictionary = Segment(1, 0, {}, DictionaryData(1, 1, 1, 0)); // 11 data bytes
    const Bytes region = Segment(2, LosslessGeneric, {}, GenericRegionData(8, 4, 0, 0));
    host.input().SetPart(SelectImage, Concat({dictionary, Page8(4), region, EndOfPage()}));
    ASSERT_EQ(JBIG2VwStreamSectionFunc(host.io(), SelectImage, host.proc()), NeldOk);
    ASSERT_EQ(JBIG2VwStreamReadFunc(host.io(), SelectImage, host.proc()), NeldOk);
    std::vector<StreamOp> moves;
    for (const StreamOp& op : host.input().ops) {
        if (op.kind == 'r') {
            EXPECT_EQ(op.a, SelectImage);
            EXPECT_EQ(op.b, 1);
        } else {
            moves.push_back(op);
        }
    }
    const std::vector<StreamOp> expected = {
        // The set-up: rewind, skip the dictionary, rewind after the page information.
        {'s', SeekStart, 0},
        {'s', SeekCurrent, 11},
        {'s', SeekStart, 0},
        // The dictionary: past no template bytes, back over flags and counts, the byte
        // range, then past its data.
        {'s', SeekCurrent, 0},
        {'s', SeekCurrent, -10},
        {'t', 0, 0},
        {'s', SeekCurrent, 11},
        // The page information is skipped.
        {'s', SeekCurrent, 19},
        // The region: back over the 18 bytes read, the byte range, past its data.
        {'s', SeekCurrent, -18},
        {'t', 0, 0},
        {'s', SeekCurrent, 18},
    };
    EXPECT_EQ(moves, expected);
}

TEST_F(DispatchFixture, RegionsAndThePageBottom) {
    // A region lower than the page ends with the decoder's rows; one running past the bottom
    // stops at the page height.
    const Bytes low = Segment(1, Generic, {}, GenericRegionData(8, 4, 0, 0));
    regionRows = 2;
    ASSERT_EQ(Decode(Concat({Page8(4), low, EndOfPage()})), NeldOk);
    EXPECT_EQ(host.Page(), (Bytes{0xFF, 0x7F, 0, 0}));
    regionRows = 8;
    const Bytes past = Segment(1, Generic, {}, GenericRegionData(8, 8, 0, 2));
    ASSERT_EQ(Decode(Concat({Page8(4), past, EndOfPage()})), NeldOk);
    EXPECT_EQ(host.Page(), (Bytes{0, 0, 0xFF, 0x7F}));
}

TEST_F(DispatchFixture, DataWithoutEndOfPageEndsWithTheHostsStatus) {
    const Bytes region = Segment(1, Generic, {}, GenericRegionData(8, 1, 0, 0));
    regionRows = 1;
    EXPECT_EQ(Decode(Concat({Page8(2), region})), NeldEndOfData);
    EXPECT_EQ(host.Page(), (Bytes{0xFF, 0}));
}

TEST_F(DispatchFixture, RefusedSegmentTypes) {
    for (const uint8_t type : {uint8_t{51}, uint8_t{16}, uint8_t{53}, uint8_t{4}, uint8_t{40}}) {
        SCOPED_TRACE(int{type});
        host.errors.clear();
        EXPECT_EQ(Decode(Concat({Page8(1), Segment(1, type, {}, Bytes(4, 0))})),
                  NeldErrUnsupported);
        EXPECT_EQ(host.errors, std::vector<int32_t>{NeldErrLock});
    }
}

TEST_F(DispatchFixture, EndOfStripeKeepsRegionsAtTheirRows) {
    Bytes stripeEnd;
    PutU32(stripeEnd, 1);
    regionRows = 2;
    const Bytes first = Segment(1, LosslessGeneric, {}, GenericRegionData(8, 2, 0, 0));
    const Bytes second = Segment(3, LosslessGeneric, {}, GenericRegionData(8, 2, 0, 2));
    ASSERT_EQ(Decode(Concat({Page8(4), first, Segment(2, 50, {}, stripeEnd), second,
                             Segment(4, 50, {}, Bytes{0, 0, 0, 3}), EndOfPage()})),
              NeldOk);
    EXPECT_EQ(host.Page(), (Bytes{0xFF, 0x7F, 0xFF, 0x7F}));
    EXPECT_EQ(host.jbig2().jbig2RowOffset, 3u);
}

TEST_F(DispatchFixture, UnstatedLengthIsFoundByTheEndMarker) {
    struct Case {
        const char* what;
        uint8_t flags; // bit 0: MMR
        Bytes coded;
    };
    const Case cases[] = {
        {"arithmetic", 0, {0x12, 0xFF, 0x13, 0xFF, 0xFF, 0xAC}},
        {"MMR", 1, {0x12, 0x00, 0x13, 0x00, 0x00}},
    };
    regionRows = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes rowCount;
        PutU32(rowCount, 1);
        const Bytes data = Concat({GenericRegionData(8, 1, 0, 0, c.flags, c.coded), rowCount});
        const Bytes region = Segment(1, Generic, {}, data, 0xFFFFFFFF);
        const Bytes all = Concat({Page8(1), region, EndOfPage()});
        host.ranges.clear();
        ASSERT_EQ(Decode(all), NeldOk);
        // From the first data byte to just past the marker.
        const uint64_t first = all.size() - 11 - data.size();
        EXPECT_EQ(host.ranges[0].firstByte, first);
        EXPECT_EQ(host.ranges[0].lastByte, first + 18 + c.coded.size() - 1);
        EXPECT_EQ(host.Page(), Bytes{0xFF});
    }
}

TEST_F(DispatchFixture, UnstatedLengthOfALosslessRegionIsNotSearched) {
    const Bytes region = Segment(1, LosslessGeneric, {}, GenericRegionData(8, 1, 0, 0), 0xFFFFFFFF);
    regionRows = 1;
    // The length is taken as stated (the range's end wraps in 32 bits), nothing is searched,
    // and the skip past the data cannot be made.
    EXPECT_EQ(Decode(Concat({Page8(1), region, EndOfPage()})), NeldErrData);
    EXPECT_EQ(host.ranges[0].lastByte, host.ranges[0].firstByte - 2);
    // One tell, for the byte range: no search.
    EXPECT_EQ(std::count(host.input().ops.begin(), host.input().ops.end(), StreamOp{'t', 0, 0}), 1);
}

TEST_F(DispatchFixture, ShortAndFailingRows) {
    // A last row cut short by the end of the decoder's data is still composed.
    host.SetScript([](const DecoderOpen&) { return Bytes{0xF0, 0x0F, 0x81}; });
    const Bytes region = Segment(1, Generic, {}, GenericRegionData(16, 2, 0, 0));
    const Bytes page = Segment(0, 48, {}, PageInfo(16, 2));
    ASSERT_EQ(Decode(Concat({page, region, EndOfPage()})), NeldOk);
    EXPECT_EQ(host.Page(), (Bytes{0xF0, 0x0F, 0x81, 0x0F}));
    // A failing read is a decoding failure; both streams are closed.
    host.decoderReadStatus = 0x55;
    EXPECT_EQ(Decode(Concat({page, region, EndOfPage()})), NeldErrData);
    EXPECT_EQ(host.openStreams, 0);
}

TEST_F(DispatchFixture, WidthsNear4GAskForTheirRealRowSize) {
    // (width + 7) wraps to 6 in 32 bits; rows of 0 bytes would be taken forever.
    host.SetScript([](const DecoderOpen&) { return Bytes{}; });
    const Bytes huge = Segment(1, Generic, {}, GenericRegionData(0xFFFFFFFF, 1, 0, 0));
    ASSERT_EQ(Decode(Concat({Page8(1), huge, EndOfPage()})), NeldOk);
    EXPECT_EQ(host.decoderReads, std::vector<uint32_t>{0x20000000});
    EXPECT_EQ(host.Page(), Bytes{0});
}

TEST_F(DispatchFixture, TheMaskDecodesIntoItsOwnPage) {
    regionRows = 1;
    const Bytes region = Segment(1, LosslessGeneric, {}, GenericRegionData(8, 1, 0, 0));
    ASSERT_EQ(Decode(Concat({Page8(1), region, EndOfPage()}), SelectJbig2Mask), NeldOk);
    EXPECT_EQ(host.Page(SelectJbig2Mask), Bytes{0xFF});
    EXPECT_EQ(host.jbig2().jbig2ImageBuffer, 0u);
    for (const StreamOp& op : host.input().ops) {
        if (op.kind == 'r') {
            EXPECT_EQ(op.a, SelectJbig2Mask);
        }
    }
}

} // namespace
} // namespace neld::test
