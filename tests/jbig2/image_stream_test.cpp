// JBIG2 images and masks through the filter's entry points: the inversion item, the page size
// in the bitmap header, the palette, the rows and the mask, and the close.
#include <gtest/gtest.h>

#include "host/platform/memory.h"
#include "jbig2/jbig2_fixture.h"
#include "support/descriptor_builder.h"
#include "support/recording_host.h"

namespace neld::test {
namespace {

// A page of width x height with one generic region over it (its rows come from the decoder).
Bytes PageStream(uint32_t height = 3, uint32_t width = 8) {
    // The region covers the page from (0, 0) at full size and carries no coded bytes, so the
    // page's content is whatever the scripted decoder returns.
    return Concat({Segment(0, 48, {}, PageInfo(width, height)),
                   Segment(1, 39, {}, GenericRegionData(width, height, 0, 0)),
                   Segment(2, 49, {}, {})});
}

// Two hosts share the work: host drives the filter and records its calls, while decoders answers
// for the derived streams the filter opens. The member order matters, because kinds is built from
// decoders and its handler keeps a pointer to it.
struct ImageFixture : ::testing::Test {
    ScriptedHost decoders; // the region decoder; its own instance is not used
    host::DerivedKinds kinds = decoders.Kinds();
    RecordingHost host;
    Bytes rows = {0x81, 0x42, 0x24};
    std::size_t liveBefore = 0;

    void SetUp() override {
        // The script reads rows when a decoder is opened, so a test may replace rows after SetUp
        // and still have the new bytes decoded.
        decoders.SetScript([this](const DecoderOpen&) { return rows; });
    }
    std::unique_ptr<host::MemoryStream> Stream(const DescriptorBuilder& d, const Bytes& image) {
        auto stream = d.Stream({});
        stream->SetPart(SelectImage, image);
        // The stream is given the address of the fixture's kinds, so it must not be used after the
        // fixture is gone.
        stream->setDerivedKinds(&kinds);
        return stream;
    }
    // The height is the descriptor's own and is independent of the height given to PageStream.
    // Tests set the two apart to get a page that is shorter or taller than promised.
    static DescriptorBuilder Jbig2(uint32_t height = 3) {
        DescriptorBuilder d = DescriptorBuilder::Gray(8, height, 1);
        d.ImageEncoding(EncodingJbig2).Jbig2Color(0x0000FF);
        return d;
    }
    // Opens, starts the section and reads to the end, returning the first status that is not
    // NeldOk without making the later calls.
    NeldStatus Run(host::MemoryStream& stream) {
        // Taken after the stream is built and before the filter opens, so the difference at the
        // close is what the filter itself left allocated.
        liveBefore = neld::host::CurrentMemoryStats().liveBlocks;
        if (const NeldStatus s = host.Open(stream.io()); s != NeldOk) {
            return s;
        }
        if (const NeldStatus s = host.Section(stream.io()); s != NeldOk) {
            return s;
        }
        return host.ReadToEnd(stream.io());
    }
    // Needs liveBefore to be set first, either by Run or by the test itself when it makes the
    // calls one at a time.
    void CloseAndCheck(host::MemoryStream& stream) {
        EXPECT_EQ(host.Close(stream.io()), NeldOk);
        EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, liveBefore);
        EXPECT_EQ(decoders.openStreams, 0);
    }
};

// Follows the plain path: a page of 8 x 3 pixels under a descriptor of the same size, with the
// inversion item answered by 0.
TEST_F(ImageFixture, AnImageIsAnnouncedAtItsPageSizeAndDeliveredRowByRow) {
    auto stream = Stream(Jbig2(), PageStream());
    stream->SetInfoValue<uint16_t>(InfoJbig2Invert, 0);
    ASSERT_EQ(Run(*stream), NeldOk);
    const auto header = host.calls().Header();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->bitmapKind, uint32_t{BitmapKindBilevel});
    EXPECT_EQ(header->bitmapWidth, 8u);
    EXPECT_EQ(header->rowWidth, 8u);
    EXPECT_EQ(header->bitmapHeight, 3u);
    EXPECT_EQ(header->planeCount, 1u);
    EXPECT_EQ(header->headerVariant, 1u);
    // A set pixel shows jbig2Color.
    EXPECT_EQ(host.calls().Palette(),
              (std::vector<std::array<int32_t, 3>>{{0, -1, -1}, {-1, 0, 0}}));
    const auto delivered = host.calls().Rows();
    ASSERT_EQ(delivered.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
        // Eight pixels at one bit each make one byte a row, so comparing the first byte compares
        // the whole row.
        EXPECT_EQ(delivered[r][0], rows[r]);
    }
    EXPECT_TRUE(host.calls().Errors().empty());
    EXPECT_EQ(host.calls().Breaks().back(), BreakSectionEnd);
    CloseAndCheck(*stream);
}

// Same page and colour as the test before, but the item is answered with 1: the two palette
// entries change places.
TEST_F(ImageFixture, TheInversionItemSwapsThePalette) {
    auto stream = Stream(Jbig2(), PageStream());
    stream->SetInfoValue<uint16_t>(InfoJbig2Invert, 1);
    ASSERT_EQ(Run(*stream), NeldOk);
    EXPECT_EQ(host.calls().Palette(),
              (std::vector<std::array<int32_t, 3>>{{-1, 0, 0}, {0, -1, -1}}));
    EXPECT_EQ(host.proc()->invertFlag, 1);
    CloseAndCheck(*stream);
}

TEST_F(ImageFixture, RowsPastAShortPageAreBlank) {
    // The descriptor promises 5 rows; the page has 3. Nothing is read past the page buffer.
    auto stream = Stream(Jbig2(5), PageStream());
    // The missing rows are no error: the run still ends with NeldOk.
    ASSERT_EQ(Run(*stream), NeldOk);
    const auto delivered = host.calls().Rows();
    ASSERT_EQ(delivered.size(), 5u);
    // Row 2 is the last one the page holds (0x24). Rows 3 and 4 exist only in the descriptor and
    // come out as zero bytes.
    EXPECT_EQ(delivered[2][0], rows[2]);
    EXPECT_EQ(delivered[3][0], 0);
    EXPECT_EQ(delivered[4][0], 0);
    CloseAndCheck(*stream);
}

TEST_F(ImageFixture, APageLargerThanTheDescriptorIsCutToIt) {
    // The header announces the rows as they come, descriptor-sized, not the page's 16 x 4.
    rows = {0x81, 0xFF, 0x42, 0xFF, 0x24, 0xFF, 0xFF, 0xFF};
    auto stream = Stream(Jbig2(), PageStream(4, 16));
    ASSERT_EQ(Run(*stream), NeldOk);
    const auto header = host.calls().Header();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->bitmapWidth, 8u);
    EXPECT_EQ(header->rowWidth, 8u);
    EXPECT_EQ(header->bitmapHeight, 3u);
    const auto delivered = host.calls().Rows();
    ASSERT_EQ(delivered.size(), 3u);
    // Page rows are two bytes wide, so row 1 starts at byte 2, which is 0x42. Stepping by the
    // descriptor's one byte would give the 0xFF at byte 1 instead.
    EXPECT_EQ(delivered[1][0], 0x42);
    CloseAndCheck(*stream);
}

TEST_F(ImageFixture, RestoringRowZeroDecodesThePageAnew) {
    // An XOR region: decoded twice onto the same page it would cancel itself.
    Bytes region = GenericRegionData(8, 3, 0, 0);
    // Byte 16 follows the four 32-bit fields for size and place, and is the region's own flags
    // byte. With XOR, 0x81 drawn twice gives 0x81 ^ 0x81 = 0, so a page that was not cleared would
    // show up as blank rows.
    region[16] = 2;
    auto stream = Stream(Jbig2(), Concat({Segment(0, 48, {}, PageInfo(8, 3)),
                                          Segment(1, 39, {}, region), Segment(2, 49, {}, {})}));
    liveBefore = neld::host::CurrentMemoryStats().liveBlocks;
    ASSERT_EQ(host.Open(stream->io()), NeldOk);
    ASSERT_EQ(host.Section(stream->io()), NeldOk);
    uint8_t saved[SaveDataSize] = {};
    // The position is saved before any row is read, so restoring it means going back to row zero.
    ASSERT_EQ(host.Tell(stream->io()), NeldOk);
    host.filter().getData(saved, host.proc());
    // Makes the first Read stop early, leaving the filter partway through the image when the saved
    // state is put back.
    host.StopAfterEveryRow(true);
    ASSERT_EQ(host.Read(stream->io()), NeldOk);
    host.filter().setData(saved, host.proc());
    ASSERT_EQ(host.Seek(stream->io()), NeldOk);
    host.StopAfterEveryRow(false);
    // Drops the row delivered before the restore, so the count of three below covers the second
    // pass alone.
    host.ClearCalls();
    ASSERT_EQ(host.ReadToEnd(stream->io()), NeldOk);
    const auto delivered = host.calls().Rows();
    ASSERT_EQ(delivered.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(delivered[r][0], rows[r]);
    }
    // One decoder open for each pass shows that the page was decoded again and not kept from the
    // first.
    EXPECT_EQ(decoders.decoders.size(), 2u);
    CloseAndCheck(*stream);
}

// The decoder's own status, 0x42, does not reach the host. It is reported as a single NeldErrData,
// and reading goes on to the end with NeldOk.
TEST_F(ImageFixture, AFailedDecodeIsReportedOnceAndTheRowsStillCome) {
    decoders.decoderReadStatus = 0x42;
    auto stream = Stream(Jbig2(), PageStream());
    ASSERT_EQ(Run(*stream), NeldOk);
    EXPECT_EQ(host.calls().Errors(), std::vector<int32_t>{NeldErrData});
    EXPECT_EQ(host.calls().Rows().size(), 3u);
    CloseAndCheck(*stream);
}

// Opening succeeds, since the fault is met when the section starts. The empty call list shows that
// nothing was announced before the refusal.
TEST_F(ImageFixture, APageWithoutInformationRefusesTheSection) {
    auto stream = Stream(Jbig2(), Segment(1, 39, {}, GenericRegionData(8, 3, 0, 0)));
    liveBefore = neld::host::CurrentMemoryStats().liveBlocks;
    ASSERT_EQ(host.Open(stream->io()), NeldOk);
    EXPECT_EQ(host.Section(stream->io()), NeldErrData);
    EXPECT_TRUE(host.calls().all().empty());
    CloseAndCheck(*stream);
}

// The same raw image with a mask: once as JBIG2 data, once raw with the same sense.
struct MaskFixture : ImageFixture {
    // An 8 x 3 image at 8 bits a pixel, hence the 24 image bytes the tests supply. Only the mask's
    // encoding and sense depend on the argument.
    static DescriptorBuilder Masked(uint16_t maskEncoding) {
        DescriptorBuilder d = DescriptorBuilder::Gray(8, 3, 8);
        d.MaskKind(MaskKindImage).MaskEncoding(maskEncoding).Mask(1, 1, 8, 3);
        if (maskEncoding != EncodingJbig2) {
            d.MaskOption(1); // the inverted sense, as a JBIG2 mask has
        }
        return d;
    }
};

TEST_F(MaskFixture, AJbig2MaskIsDecodedWholeBeforeTheRows) {
    const Bytes image(24, 0x80);
    auto jbig2 = Masked(EncodingJbig2).Stream(image);
    jbig2->setDerivedKinds(&kinds);
    jbig2->SetPart(SelectJbig2Mask, PageStream());
    jbig2->SetInfoValue<uint32_t>(InfoJbig2MaskBegin, 0);
    jbig2->SetInfoValue<uint32_t>(InfoJbig2MaskEnd, 0);
    ASSERT_EQ(Run(*jbig2), NeldOk);
    const auto& asked = jbig2->infoAsked();
    // The second search starts from the first request for the begin item, so it succeeds only if
    // the end item was asked for after it.
    const auto begin = std::find(asked.begin(), asked.end(), InfoJbig2MaskBegin);
    ASSERT_NE(begin, asked.end());
    EXPECT_NE(std::find(begin, asked.end(), InfoJbig2MaskEnd), asked.end());
    EXPECT_EQ(host.proc()->section.maskMode, MaskModeRowsInverted);
    const auto jbig2Masks = host.calls().MaskRows();
    const auto jbig2Rows = host.calls().Rows();
    // The memory check comes before rawHost exists, so nothing the second host allocates can
    // disturb the count.
    CloseAndCheck(*jbig2);

    RecordingHost rawHost;
    // The raw mask is given the same bytes the scripted decoder delivers, which makes the raw run
    // the reference for the JBIG2 one.
    auto raw = Masked(0).Stream(image, rows);
    ASSERT_EQ(rawHost.Open(raw->io()), NeldOk);
    ASSERT_EQ(rawHost.Section(raw->io()), NeldOk);
    ASSERT_EQ(rawHost.ReadToEnd(raw->io()), NeldOk);
    EXPECT_EQ(rawHost.proc()->section.maskMode, MaskModeRowsInverted);
    EXPECT_EQ(jbig2Masks, rawHost.calls().MaskRows());
    EXPECT_EQ(jbig2Rows, rawHost.calls().Rows());
    EXPECT_EQ(jbig2Masks.size(), 3u);
    rawHost.Close(raw->io());
}

// The mask page is 16 pixels wide, two bytes a row, for a mask of 8. The raw reference holds the
// first byte of each pair, so the masks agree only if rows are taken at the page's own width.
TEST_F(MaskFixture, AWiderMaskPageKeepsItsRowsInPlace) {
    const Bytes pageRows = {0x81, 0xFF, 0x42, 0xFF, 0x24, 0xFF};
    rows = pageRows;
    auto jbig2 = Masked(EncodingJbig2).Stream(Bytes(24, 0x80));
    jbig2->setDerivedKinds(&kinds);
    jbig2->SetPart(SelectJbig2Mask, PageStream(3, 16));
    jbig2->SetInfoValue<uint32_t>(InfoJbig2MaskEnd, 0);
    ASSERT_EQ(Run(*jbig2), NeldOk);
    const auto masks = host.calls().MaskRows();
    CloseAndCheck(*jbig2);

    RecordingHost rawHost;
    auto raw = Masked(0).Stream(Bytes(24, 0x80), Bytes{0x81, 0x42, 0x24});
    ASSERT_EQ(rawHost.Open(raw->io()), NeldOk);
    ASSERT_EQ(rawHost.Section(raw->io()), NeldOk);
    ASSERT_EQ(rawHost.ReadToEnd(raw->io()), NeldOk);
    EXPECT_EQ(masks, rawHost.calls().MaskRows());
    rawHost.Close(raw->io());
}

// Unlike an image, whose failed decode still yields rows, a mask that cannot be had whole stops
// the section before the host is told anything.
TEST_F(MaskFixture, MaskFailuresRefuseTheSection) {
    struct Case {
        const char* what;
        bool endAnswers; // item 4105 answered with success
        Bytes maskStream;
        int32_t decoderStatus;
    };
    const Case cases[] = {
        {"item 4105 refused", false, PageStream(), 0},
        {"no page information", true, Segment(1, 39, {}, GenericRegionData(8, 3, 0, 0)), 0},
        {"a mask that fails to decode", true, PageStream(), 0x42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The decoder host is shared by the cases, so its status is set anew in each round.
        decoders.decoderReadStatus = c.decoderStatus;
        RecordingHost one;
        auto stream = Masked(EncodingJbig2).Stream(Bytes(24, 0));
        stream->setDerivedKinds(&kinds);
        stream->SetPart(SelectJbig2Mask, c.maskStream);
        if (c.endAnswers) {
            // Left unset in the first case, whose mask stream is otherwise good, so the refused
            // item alone causes the failure.
            stream->SetInfoValue<uint32_t>(InfoJbig2MaskEnd, 0);
        }
        // Counted after this round's host and stream are made, and compared once the filter is
        // closed, while both still exist.
        const std::size_t live = neld::host::CurrentMemoryStats().liveBlocks;
        ASSERT_EQ(one.Open(stream->io()), NeldOk);
        EXPECT_EQ(one.Section(stream->io()), NeldErrData);
        EXPECT_TRUE(one.calls().all().empty());
        one.Close(stream->io());
        EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, live);
        EXPECT_EQ(decoders.openStreams, 0);
    }
}

} // namespace
} // namespace neld::test
