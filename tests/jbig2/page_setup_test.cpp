// Page set-up: the search for the page information, the page size and its buffer.
#include <gtest/gtest.h>

#include "host/platform/memory.h"
#include "jbig2/jbig2_fixture.h"
#include "neld/decoders.h"

namespace neld::test {
namespace {

// Each test builds a JBIG2 stream, hands it to a scripted host and runs the section function, then
// compares the returned status, the page state, the page buffer and the recorded stream operations
// with expected values. SetUpPage does the scripting and the call. It can run several times on one
// host, so page state and buffers carry over between calls within a test. The selector decides
// whether the image page or the mask page is set up, and TearDown closes the stream after the
// checks.
struct PageFixture : ::testing::Test {
    ScriptedHost host;
    void TearDown() override { JBIG2VwStreamCloseFunc(host.io(), host.proc()); }
    NeldStatus SetUpPage(const Bytes& stream, uint32_t selector = SelectImage) {
        host.input().SetPart(selector, stream);
        return JBIG2VwStreamSectionFunc(host.io(), selector, host.proc());
    }
};

TEST_F(PageFixture, FirstSegmentGivesThePageSize) {
    ASSERT_EQ(SetUpPage(Segment(0, 48, {}, PageInfo(17, 5))), NeldOk);
    const JBIG2PageState& page = host.jbig2().jbig2ImagePage;
    EXPECT_EQ(page.width, 17u);
    EXPECT_EQ(page.height, 5u);
    // Rows take whole bytes: 17 pixels need (17 + 7) / 8 = 3, and 5 such rows make the 15 zero
    // bytes expected below.
    EXPECT_EQ(page.rowBytes, 3u);
    EXPECT_EQ(page.headerPending, 0);
    EXPECT_EQ(host.jbig2().jbig2ActivePage, &page);
    EXPECT_EQ(host.Page(), Bytes(15, 0));
    // Rewound to the first byte of the data.
    EXPECT_EQ(host.input().ops.back(), (StreamOp{'s', SeekStart, 0}));
    EXPECT_EQ(host.input().position(), 0u);
}

TEST_F(PageFixture, APageStartsAtZeroWhateverItsDefaultPixel) {
    Bytes info = PageInfo(8, 2);
    info[16] = 0x04; // default pixel value 1
    ASSERT_EQ(SetUpPage(Segment(0, 48, {}, info)), NeldOk);
    EXPECT_EQ(host.Page(), (Bytes{0x00, 0x00}));
}

TEST_F(PageFixture, EarlierSegmentsAreSkippedByOneSeek) {
    const Bytes dictionary = Segment(0, 0, {}, Bytes(40, 0xAA));
    ASSERT_EQ(SetUpPage(Concat({dictionary, Segment(1, 48, {}, PageInfo(8, 2))})), NeldOk);
    const auto& ops = host.input().ops;
    // Once the header is read, one relative seek passes over the 40 data bytes, and segment 1 is
    // found right behind them.
    EXPECT_NE(std::find(ops.begin(), ops.end(), StreamOp{'s', SeekCurrent, 40}), ops.end());
    EXPECT_EQ(host.jbig2().jbig2ImagePage.rowBytes, 1u);
}

TEST_F(PageFixture, UnknownHeightAndZeroWidth) {
    ASSERT_EQ(SetUpPage(Segment(0, 48, {}, PageInfo(0, 0xFFFFFFFF))), NeldOk);
    // The height 0xFFFFFFFF, which marks an unknown height in JBIG2, is kept as 0. The buffer
    // handle must still be nonzero although the computed size is 0.
    EXPECT_EQ(host.jbig2().jbig2ImagePage.height, 0u);
    EXPECT_EQ(host.jbig2().jbig2ImagePage.rowBytes, 0u);
    EXPECT_NE(host.jbig2().jbig2ImageBuffer, 0u);
}

TEST_F(PageFixture, Refusals) {
    struct Case {
        const char* what;
        Bytes stream;
        NeldStatus status;
    };
    Bytes cut = Segment(0, 48, {}, PageInfo(8, 8));
    // The 12 bytes come off the page information, so the segment header stays whole and the data
    // alone runs out.
    cut.resize(cut.size() - 12);
    // 0x10000 pixels take 0x2000 bytes a row, and 0x80000 rows of them need exactly 2^32 bytes.
    // The widest case has to stay last because the row size checked after the loop is its own.
    const Case cases[] = {
        {"no page information", Segment(0, 38, {}, Bytes(20, 0)), NeldErrData},
        {"a skipped segment of length 0", Segment(0, 0, {}, {}), NeldErrData},
        {"page information cut short", cut, NeldErrData},
        // Its buffer would need more than 32 bits of bytes.
        {"a page too large", Segment(0, 48, {}, PageInfo(0x10000, 0x80000)), NeldErrMemory},
        {"a width near 2^32", Segment(0, 48, {}, PageInfo(0xFFFFFFFF, 64)), NeldErrMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SetUpPage(c.stream), c.status);
        if (c.status == NeldErrMemory) {
            EXPECT_EQ(host.jbig2().jbig2ImageBuffer, 0u);
        }
    }
    // The largest page whose size fits is sized without wrapping.
    EXPECT_EQ(host.jbig2().jbig2ImagePage.rowBytes, 0x20000000u);
}

TEST_F(PageFixture, FailuresOfTheHost) {
    host.input().failSeekAt = 2; // the final rewind
    host.input().failStatus = 0x1234;
    EXPECT_EQ(SetUpPage(Segment(0, 48, {}, PageInfo(8, 8))), 0x1234);
    // Zero turns the seek failure off, leaving the allocation as the one thing that fails next.
    host.input().failSeekAt = 0;
    host::FailAllocation(1);
    EXPECT_EQ(SetUpPage(Segment(0, 48, {}, PageInfo(8, 8))), NeldErrMemory);
    host::ClearMemoryFaults();
    EXPECT_EQ(host.jbig2().jbig2ImageBuffer, 0u);
}

TEST_F(PageFixture, TheMaskHasAPageOfItsOwn) {
    ASSERT_EQ(SetUpPage(Segment(0, 48, {}, PageInfo(16, 2))), NeldOk);
    const NeldHandle image = host.jbig2().jbig2ImageBuffer;
    ASSERT_EQ(SetUpPage(Segment(0, 48, {}, PageInfo(8, 3)), SelectJbig2Mask), NeldOk);
    EXPECT_EQ(host.jbig2().jbig2ImageBuffer, image);
    EXPECT_EQ(host.jbig2().jbig2ImagePage.width, 16u);
    EXPECT_EQ(host.jbig2().jbig2MaskPage.height, 3u);
    EXPECT_EQ(host.jbig2().jbig2ActivePage, &host.jbig2().jbig2MaskPage);
    // The mask's reads carry the mask's selector.
    EXPECT_EQ(host.input().ops.back().kind, 's');
    // The final rewind is the last operation, so the one before it is the last read.
    EXPECT_EQ(std::prev(host.input().ops.end(), 2)->a, SelectJbig2Mask);
}

TEST_F(PageFixture, PositionFunctionsDoNothing) {
    EXPECT_EQ(JBIG2VwStreamSeekFunc(host.io(), host.proc()), NeldErrNoSeek);
    EXPECT_EQ(JBIG2VwStreamTellFunc(host.io(), host.proc()), NeldErrNoSeek);
    EXPECT_TRUE(host.input().ops.empty());
}

} // namespace
} // namespace neld::test
