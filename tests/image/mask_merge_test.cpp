// Images with separate masks, through the entry points: mask rows paired with image rows, and
// images and masks of different sizes delivered whole after the last row.
#include <gtest/gtest.h>

#include "image/image_run.h"

namespace {

using neld::test::Bytes;
using neld::test::CallKind;
using neld::test::DescriptorBuilder;
using neld::test::RecordingHost;
using neld::test::RunImage;
using Rows = std::vector<std::vector<uint8_t>>;

// Runs with invertFlag set after the section set-up, as a JBIG2 host answer would set it.
neld::test::ImageRun RunInverted(const DescriptorBuilder& d, const std::vector<uint8_t>& image,
                                 const std::vector<uint8_t>& mask) {
    neld::test::ImageRun run;
    run.stream = d.Stream(image, mask);
    HostIO* io = run.stream->io();
    run.host->Open(io);
    run.sectionStatus = run.host->Section(io);
    run.host->proc()->invertFlag = 1;
    run.readStatus = run.host->ReadToEnd(io);
    run.host->Close(io);
    return run;
}

TEST(MaskMerge, SameSizeMaskRowsAreWidened) {
    auto d = DescriptorBuilder::Gray(4, 2).MaskKind(17).Mask(1, 1, 4, 2);
    const auto image = Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    auto run = RunImage(d, image, Bytes({0xA0, 0x50}));
    EXPECT_EQ(run.readStatus, 0);
    EXPECT_EQ(run.calls().Count(CallKind::ScanLineMasked), 2u);
    EXPECT_EQ(run.calls().MaskRows(), (Rows{{255, 0, 255, 0}, {0, 255, 0, 255}}));
    EXPECT_EQ(run.calls().MaskForms(), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(run.Rows(), (Rows{{1, 2, 3, 4}, {5, 6, 7, 8}}));
    EXPECT_EQ(run.leakedBlocks, 0);

    auto inverted = RunInverted(d, image, Bytes({0xA0, 0x50}));
    EXPECT_EQ(inverted.calls().MaskRows(), (Rows{{0, 255, 0, 255}, {255, 0, 255, 0}}));

    auto eightBit = RunImage(DescriptorBuilder::Gray(3, 1).MaskKind(19).Mask(8, 1, 3, 1),
                             Bytes({1, 2, 3}), Bytes({10, 20, 30}));
    EXPECT_EQ(eightBit.calls().MaskRows(), (Rows{{10, 20, 30}}));
}

TEST(MaskMerge, InversionOfAnUnwidenedRowStaysInsideIt) {
    // A 2-bit mask 8 pixels wide has rows of 2 bytes; the inversion covers those only.
    auto d = DescriptorBuilder::Gray(8, 1).MaskKind(17).Mask(2, 1, 8, 1);
    auto run = RunInverted(d, std::vector<uint8_t>(8, 1), Bytes({0x1B, 0xE4}));
    ASSERT_EQ(run.calls().MaskRows().size(), 1u);
    EXPECT_EQ(run.calls().MaskRows()[0], Bytes({0xE4, 0x1B, 0, 0, 0, 0, 0, 0}));
}

TEST(MaskMerge, LargerImageEnlargesTheMaskAtTheLastRow) {
    auto d = DescriptorBuilder::Rgb(100, 100).MaskKind(17).Mask(8, 1, 50, 50);
    std::vector<uint8_t> image(30000);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i / 300);
    }
    std::vector<uint8_t> mask(2500);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        mask[i] = static_cast<uint8_t>(i % 50 * 5);
    }
    auto stream = d.Stream(image, mask);
    HostIO* io = stream->io();
    RecordingHost host;
    host.Open(io);
    ASSERT_EQ(host.Section(io), 0);
    EXPECT_EQ(host.calls().Header()->bitmapWidth, 100u);
    EXPECT_EQ(host.ReadToEnd(io), 0);
    const auto& calls = host.calls();
    // Rows 0 to 98 are collected, each with its break; the last row delivers all 100.
    const auto breaks = calls.Breaks();
    ASSERT_EQ(breaks.size(), 100u);
    EXPECT_EQ(std::count(breaks.begin(), breaks.end(), 8), 99);
    EXPECT_EQ(breaks.back(), 2);
    const auto masked = calls.OfKind(CallKind::ScanLineMasked);
    ASSERT_EQ(masked.size(), 100u);
    for (std::size_t r = 0; r < 100; ++r) {
        EXPECT_EQ(masked[r]->maskAddress - masked[0]->maskAddress, static_cast<long>(r * 100));
        EXPECT_EQ(masked[r]->row[0], r) << r;
        EXPECT_EQ(masked[r]->args[0], 1);
    }
    // Mask pixel (0, 2) lies between source pixels 0 and 1 (5 apart) at the half.
    EXPECT_EQ(masked[0]->mask[0], 0);
    EXPECT_EQ(masked[0]->mask[1], 2);
    EXPECT_EQ(host.proc()->descA.maskWidth, 100u);
    EXPECT_EQ(host.proc()->descA.maskHeight, 100u);
    host.Close(io);
}

TEST(MaskMerge, SmallerImageIsEnlargedToTheMask) {
    auto d = DescriptorBuilder::Rgb(50, 50).MaskKind(17).Mask(8, 1, 100, 100);
    std::vector<uint8_t> image(7500);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i / 150); // the row number
    }
    auto run = RunImage(d, image, std::vector<uint8_t>(10000, 200));
    EXPECT_EQ(run.readStatus, 0);
    EXPECT_EQ(run.calls().Header()->bitmapWidth, 100u);
    EXPECT_EQ(run.calls().Header()->bitmapHeight, 100u);
    const auto rows = run.Rows();
    ASSERT_EQ(rows.size(), 100u);
    for (std::size_t r = 0; r < 100; ++r) {
        ASSERT_EQ(rows[r].size(), 300u);
        EXPECT_EQ(rows[r][0], r / 2) << r;
        EXPECT_EQ(rows[r][299], r / 2) << r;
    }
    EXPECT_EQ(run.calls().MaskRows()[99], std::vector<uint8_t>(100, 200));
    EXPECT_EQ(run.leakedBlocks, 0);
}

// Larger one way and smaller the other: 24-bit pixels are not brought to the mask, so the mask
// comes to the image; 8-bit pixels are. Either way the announcement is what is delivered.
TEST(MaskMerge, AMaskLargerOneWayOnlyIsAnnouncedAtTheSizeDelivered) {
    struct Case {
        const char* name;
        DescriptorBuilder descriptor;
        uint32_t width;
        uint32_t height;
    };
    const std::vector<Case> cases = {
        {"rgb, mask wider and shorter", DescriptorBuilder::Rgb(4, 2).MaskKind(17).Mask(8, 1, 22, 1),
         4, 2},
        {"rgb, mask narrower and taller",
         DescriptorBuilder::Rgb(4, 2).MaskKind(17).Mask(8, 1, 2, 5), 4, 2},
        {"gray, mask wider and shorter",
         DescriptorBuilder::Gray(4, 2).MaskKind(17).Mask(8, 1, 22, 1), 22, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DescriptorA& d = c.descriptor.block();
        auto run =
            RunImage(c.descriptor,
                     std::vector<uint8_t>(std::size_t{d.width} * d.height * d.componentCount, 9),
                     std::vector<uint8_t>(std::size_t{d.maskWidth} * d.maskHeight, 200));
        EXPECT_EQ(run.readStatus, 0);
        ASSERT_TRUE(run.calls().Header().has_value());
        EXPECT_EQ(run.calls().Header()->bitmapWidth, c.width);
        EXPECT_EQ(run.calls().Header()->bitmapHeight, c.height);
        EXPECT_EQ(run.Rows().size(), c.height);
        EXPECT_EQ(run.calls().MaskRows().size(), c.height);
        EXPECT_EQ(run.leakedBlocks, 0);
    }
}

TEST(MaskMerge, OneBitImageWithALargerMaskReducesTheMask) {
    auto d = DescriptorBuilder::Gray(50, 50, 1).MaskKind(17).Mask(1, 1, 100, 100);
    std::vector<uint8_t> image(50 * 7, 0xFF);
    auto stream = d.Stream(image, std::vector<uint8_t>(13 * 100, 0xFF));
    HostIO* io = stream->io();
    RecordingHost host;
    host.Open(io);
    ASSERT_EQ(host.Section(io), 0);
    // Announced as delivered: at the image's size and depth.
    EXPECT_EQ(host.calls().Header()->bitmapWidth, 50u);
    EXPECT_EQ(host.calls().Header()->bitsPerPixel, 1u);
    EXPECT_EQ(host.ReadToEnd(io), 0);
    const auto masked = host.calls().OfKind(CallKind::ScanLineMasked);
    ASSERT_EQ(masked.size(), 50u);
    EXPECT_EQ(masked[1]->maskAddress - masked[0]->maskAddress, 52);
    EXPECT_EQ(masked[49]->mask, std::vector<uint8_t>(50, 255));
    EXPECT_EQ(host.proc()->descA.maskWidth, 50u);
    EXPECT_EQ(host.proc()->descA.maskHeight, 50u);
    host.Close(io);
}

TEST(MaskMerge, DeliversNothingWhereSizesDifferAndNoRescaleFits) {
    struct Case {
        const char* name;
        DescriptorBuilder descriptor;
        std::size_t imageBytes;
        std::size_t maskBytes;
    };
    const std::vector<Case> cases = {
        {"cmyk smaller than its mask",
         DescriptorBuilder()
             .Family(FamilyCmyk)
             .Bits(8)
             .Components(4)
             .Size(4, 4)
             .MaskKind(17)
             .Mask(8, 1, 8, 8),
         64, 64},
        {"2-bit mask of another size", DescriptorBuilder::Gray(8, 8).MaskKind(17).Mask(2, 1, 4, 4),
         64, 4},
        {"3-component mask of another size",
         DescriptorBuilder::Gray(8, 8).MaskKind(19).Mask(8, 3, 4, 4), 64, 48},
        {"4-bit rgb with rows wider than stored",
         DescriptorBuilder::Rgb(4, 4, 4).MaskKind(17).Mask(8, 1, 8, 8), 24, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = RunImage(c.descriptor, std::vector<uint8_t>(c.imageBytes, 0x55),
                            std::vector<uint8_t>(c.maskBytes, 0x77));
        ASSERT_EQ(run.sectionStatus, 0);
        EXPECT_EQ(run.readStatus, 0);
        EXPECT_TRUE(run.Rows().empty());
        EXPECT_EQ(run.calls().Breaks().back(), 2);
        EXPECT_EQ(run.leakedBlocks, 0);
        EXPECT_EQ(run.leakedLocks, 0);
    }
}

TEST(MaskMerge, ImageTallerThanItsMaskReadsNoMaskRowPastTheEnd) {
    auto d = DescriptorBuilder::Gray(4, 6).MaskKind(17).Mask(8, 1, 4, 2);
    auto run = RunImage(d, std::vector<uint8_t>(24, 9), Bytes({0, 0, 0, 0, 255, 255, 255, 255}));
    EXPECT_EQ(run.readStatus, 0);
    const auto masks = run.calls().MaskRows();
    ASSERT_EQ(masks.size(), 6u);
    EXPECT_EQ(masks[0], Bytes({0, 0, 0, 0}));
    EXPECT_EQ(masks[5], Bytes({255, 255, 255, 255}));
    EXPECT_EQ(run.leakedBlocks, 0);
}

TEST(MaskMerge, CollectedImageBeyondThirtyTwoBitsIsNotHeld) {
    // 65536 x 65537 bytes cannot be held; the data ends after one row, which is not delivered.
    auto d = DescriptorBuilder::Gray(0x10000, 0x10001).MaskKind(17).Mask(8, 1, 1, 1);
    auto run = RunImage(d, std::vector<uint8_t>(0x10000, 1), Bytes({255}));
    EXPECT_EQ(run.readStatus, NeldEndOfData);
    EXPECT_TRUE(run.Rows().empty());
    EXPECT_EQ(run.leakedBlocks, 0);
}

TEST(MaskMerge, CloseDuringTheCollectionFreesTheCollectedImage) {
    auto d = DescriptorBuilder::Gray(4, 4).MaskKind(17).Mask(8, 1, 2, 2);
    auto stream = d.Stream(std::vector<uint8_t>(16, 1), std::vector<uint8_t>(4, 2));
    HostIO* io = stream->io();
    RecordingHost host;
    const auto before = neld::host::CurrentMemoryStats().liveBlocks;
    host.Open(io);
    ASSERT_EQ(host.Section(io), 0);
    host.ScriptBreaks({1});
    EXPECT_EQ(host.Read(io), 0);
    EXPECT_TRUE(host.calls().Rows().empty());
    host.Close(io);
    EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before);
}

TEST(MaskMerge, NoMemoryForTheWidenedRowSkipsTheRowAndReportsIt) {
    auto d = DescriptorBuilder::Gray(4, 2).MaskKind(17).Mask(1, 1, 4, 2);
    auto stream = d.Stream(Bytes({1, 2, 3, 4, 5, 6, 7, 8}), Bytes({0xA0, 0x50}));
    HostIO* io = stream->io();
    RecordingHost host;
    host.Open(io);
    ASSERT_EQ(host.Section(io), 0);
    neld::host::FailAllocation(1);
    EXPECT_EQ(host.ReadToEnd(io), 0);
    neld::host::ClearMemoryFaults();
    EXPECT_EQ(host.calls().Rows(), (Rows{{5, 6, 7, 8}}));
    EXPECT_EQ(host.calls().Errors(), std::vector<int32_t>{13});
    host.Close(io);
}

TEST(MaskMerge, NoMemoryForTheCollectedImageOrTheWholeMaskIsReported) {
    // Allocation 1 is the collected image, allocation 2 the widened whole mask; the host
    // hears of either loss while the section still ends.
    for (uint64_t nth : {1, 2}) {
        SCOPED_TRACE(nth);
        auto d = DescriptorBuilder::Gray(4, 2).MaskKind(17).Mask(8, 1, 2, 1);
        auto stream = d.Stream(Bytes({1, 2, 3, 4, 5, 6, 7, 8}), Bytes({0, 255}));
        HostIO* io = stream->io();
        RecordingHost host;
        const auto before = neld::host::CurrentMemoryStats().liveBlocks;
        host.Open(io);
        ASSERT_EQ(host.Section(io), 0);
        neld::host::FailAllocation(nth);
        EXPECT_EQ(host.ReadToEnd(io), 0);
        neld::host::ClearMemoryFaults();
        // Without the collection the first row is lost (the second row's collection delivers
        // a zero row in its place); without the whole mask, every row.
        EXPECT_EQ(host.calls().Rows().size(), nth == 1 ? 2u : 0u);
        EXPECT_EQ(host.calls().Errors(), std::vector<int32_t>{13});
        EXPECT_EQ(host.sectionEnds(), 1u);
        host.Close(io);
        EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before);
    }
}

} // namespace

namespace {

// Found by the raw-image fuzz target: an RGB descriptor flagged as an image mask, with a soft
// mask of another size, had the collection read a whole RGB row out of a row of one byte per
// pixel.
TEST(MaskMerge, AnImageMaskCollectedForRescalingReadsOnlyItsOwnRow) {
    auto d = DescriptorBuilder::Rgb(16, 16).ImageMask().MaskKind(17).Mask(8, 1, 8, 8);
    auto run = neld::test::RunImage(d, std::vector<uint8_t>(48 * 16, 0x5A),
                                    std::vector<uint8_t>(64, 0x80));
    EXPECT_EQ(run.sectionStatus, 0);
    EXPECT_EQ(run.readStatus, 0);
    EXPECT_EQ(run.leakedBlocks, 0);
    EXPECT_EQ(run.leakedLocks, 0);
}

} // namespace
