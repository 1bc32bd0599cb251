// Segment headers: field widths, referred-to lists and the pending mark.
#include <gtest/gtest.h>

#include "jbig2/jbig2_fixture.h"
#include "jbig2/page.h"
#include "jbig2/segment_header.h"

namespace neld::test {
namespace {

// The tests feed hand-built bytes to the segment header reader and check the parsed fields, how
// far the stream advanced and whether the page is marked as having a header pending. The reader
// works on the active page, so SetUp activates one before any read. A successful read sets the
// pending mark and a further read is refused while it is set, which is why tests that read
// repeatedly clear it in between. The header object is reused between reads and holds the
// referred-to list that TearDown releases.
struct HeaderFixture : ::testing::Test {
    ScriptedHost host;
    JBIG2SegmentHeader header{};

    void SetUp() override { ActivatePage(host.proc(), SelectImage); }
    void TearDown() override { JBIG2ReleaseReferredSegments(&header); }

    NeldStatus Read(const Bytes& bytes) {
        host.input().SetPart(SelectImage, bytes);
        return JBIG2ReadSegmentHeader(&header, host.io(), host.proc());
    }
    bool Pending() { return host.jbig2().jbig2ImagePage.headerPending != 0; }
    std::vector<uint32_t> Referred() {
        // The list is stored as an integer handle to 32-bit numbers, whatever their width in the
        // stream; a handle of 0 stands for no list.
        const auto* list = reinterpret_cast<const uint32_t*>(header.referredSegments);
        return list == nullptr ? std::vector<uint32_t>{}
                               : std::vector<uint32_t>(list, list + header.referredCount);
    }
};

TEST_F(HeaderFixture, ReferredNumberWidthFollowsTheSegmentNumber) {
    struct Case {
        uint32_t number;
        uint32_t bytesPerReference;
    };
    // The values sit on both sides of each limit: up to 256 a reference takes one byte, up to
    // 65536 two, above that four.
    for (const Case c : {Case{256, 1}, Case{257, 2}, Case{65536, 2}, Case{65537, 4}}) {
        SCOPED_TRACE(c.number);
        host.jbig2().jbig2ImagePage.headerPending = 0;
        const Bytes bytes = Segment(c.number, 38, {7, 9}, {});
        ASSERT_EQ(Read(bytes), NeldOk);
        EXPECT_TRUE(Pending());
        EXPECT_EQ(host.input().position(), bytes.size());
        // Number, flags, count byte, two references, page association and data length: for segment
        // 257 that is 4 + 1 + 1 + 4 + 1 + 4 = 15 bytes.
        EXPECT_EQ(bytes.size(), 4 + 1 + 1 + 2 * c.bytesPerReference + 1 + 4);
        EXPECT_EQ(Referred(), (std::vector<uint32_t>{7, 9}));
        EXPECT_EQ(header.segmentNumber, c.number);
        EXPECT_EQ(header.segmentType, 38);
    }
}

TEST_F(HeaderFixture, LongFormCountsReadTheirRetentionBytes) {
    for (const uint32_t count : {0u, 8u, 9u, 16u}) {
        SCOPED_TRACE(count);
        host.jbig2().jbig2ImagePage.headerPending = 0;
        Bytes bytes;
        PutU32(bytes, 3);
        bytes.push_back(0);
        // The top three bits set to 7 select the long form, leaving the low 29 bits for the count.
        PutU32(bytes, 0xE0000000u | count);
        // There is one bit per reference and one for the segment itself, rounded up to bytes: 0
        // references need 1 byte, 8 need 2 and 16 need 3.
        bytes.insert(bytes.end(), (count + 8) >> 3, 0xFF); // retention bytes
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < count; ++i) {
            bytes.push_back(static_cast<uint8_t>(i + 1));
            expected.push_back(i + 1);
        }
        bytes.push_back(1);
        PutU32(bytes, 0);
        ASSERT_EQ(Read(bytes), NeldOk);
        EXPECT_EQ(host.input().position(), bytes.size());
        EXPECT_EQ(header.referredCount, count);
        EXPECT_EQ(Referred(), expected);
    }
}

TEST_F(HeaderFixture, PageAssociationAndDataLength) {
    const Bytes bytes = Segment(1, 48, {}, {}, 19, /*longPageAssociation=*/true);
    ASSERT_EQ(Read(bytes), NeldOk);
    // The long page association takes four bytes instead of one. Reading stops at the header's
    // end, at byte 14, without needing the 19 data bytes announced.
    EXPECT_EQ(host.input().position(), 4 + 1 + 1 + 4 + 4u);
    EXPECT_EQ(header.pageAssociationLong, 1);
    EXPECT_EQ(header.dataLength, 19u);
}

TEST_F(HeaderFixture, ReservedCountFieldIsRefusedAfterSixBytes) {
    Bytes bytes;
    PutU32(bytes, 1);
    bytes.push_back(38);
    // The top three bits of 0xA0 are 5, which is neither a short count (0 to 4) nor the long form
    // (7). The zeros that follow rule out a lack of data as the cause.
    bytes.push_back(0xA0);
    bytes.insert(bytes.end(), 10, 0);
    EXPECT_EQ(Read(bytes), NeldErrUnsupported);
    EXPECT_EQ(host.input().position(), 6u);
    EXPECT_FALSE(Pending());
}

TEST_F(HeaderFixture, AHeaderWithoutReferencesLeavesAnEmptyList) {
    ASSERT_EQ(Read(Segment(1, 0, {4, 5, 6}, {})), NeldOk);
    EXPECT_EQ(Referred().size(), 3u);
    host.jbig2().jbig2ImagePage.headerPending = 0;
    ASSERT_EQ(Read(Segment(2, 0, {}, {})), NeldOk);
    EXPECT_EQ(header.referredCount, 0u);
    EXPECT_EQ(header.referredSegments, 0u);
}

TEST_F(HeaderFixture, EndsAndShortStreams) {
    // A stream that ends right after a complete header.
    ASSERT_EQ(Read(Segment(1, 49, {}, {})), NeldOk);
    EXPECT_TRUE(Pending());
    // A second header while one is pending is refused without reading.
    const std::size_t ops = host.input().ops.size();
    EXPECT_EQ(JBIG2ReadSegmentHeader(&header, host.io(), host.proc()), NeldErrNoSeek);
    EXPECT_EQ(host.input().ops.size(), ops);

    // The data ends inside the fixed fields: the host's end status, nothing pending.
    host.jbig2().jbig2ImagePage.headerPending = 0;
    EXPECT_EQ(Read({0, 0, 0, 1, 38}), NeldEndOfData);
    EXPECT_FALSE(Pending());
    // The data ends inside the referred-to numbers: pending, list discarded.
    Bytes cut = Segment(300, 0, {1, 2}, {});
    // Segment 300 uses two-byte references, so eight bytes hold the six fixed ones and the first
    // reference; the second is missing.
    cut.resize(8);
    EXPECT_EQ(Read(cut), NeldEndOfData);
    EXPECT_TRUE(Pending());
    EXPECT_EQ(header.referredSegments, 0u);
}

TEST_F(HeaderFixture, IntegerReadersReportTheBytesDelivered) {
    host.input().SetPart(SelectImage, {0x12, 0x34, 0x56});
    uint32_t value = 0;
    uint32_t count = 0;
    EXPECT_EQ(JBIG2ReadUInt32(host.io(), &value, &count, host.proc()), NeldEndOfData);
    EXPECT_EQ(count, 3u);

    host.input().SetPart(SelectImage, {0xAB, 0xCD});
    uint16_t half = 0;
    EXPECT_EQ(JBIG2ReadUInt16(host.io(), &half, &count, host.proc()), NeldOk);
    EXPECT_EQ(half, 0xABCD);
    EXPECT_EQ(count, 2u);
    // Every read carries the current selector.
    for (const StreamOp& op : host.input().ops) {
        EXPECT_EQ(op.a, SelectImage);
        EXPECT_EQ(op.b, 1);
    }
}

} // namespace
} // namespace neld::test
