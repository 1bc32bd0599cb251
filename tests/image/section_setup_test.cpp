// Section set-up and announcement: the output format, the header record, the palettes and the
// refusals, seen through the entry points.
#include <gtest/gtest.h>

#include <cstring>

#include "colour/converters.h"
#include "image/image_run.h"

namespace {

using neld::test::Bytes;
using neld::test::CallKind;
using neld::test::DescriptorBuilder;
using neld::test::RunImage;

struct FormatCase {
    const char* name;
    DescriptorBuilder descriptor;
    uint16_t outputKind;
    uint16_t outBitsPerPixel;
    uint32_t srcRowBytes;
    uint32_t outRowBytes;
    uint16_t maskMode;
    uint16_t transparentIndex;
};

std::vector<FormatCase> FormatCases() {
    const uint8_t palette[] = {0, 0, 0, 255, 255, 255};
    return {
        {"rgb8", DescriptorBuilder::Rgb(3, 1), 16, 24, 9, 12, 0, 0},
        {"rgb4", DescriptorBuilder::Rgb(3, 1, 4), 16, 24, 5, 12, 0, 0},
        {"gray8", DescriptorBuilder::Gray(5, 1), 2, 8, 5, 8, 0, 0},
        {"gray8 grayOption", DescriptorBuilder::Gray(5, 1).GrayOption(1), 66, 8, 5, 8, 0, 0},
        {"gray1", DescriptorBuilder::Gray(9, 1, 1), 4, 1, 2, 4, 0, 0},
        {"gray1 stencilGray", DescriptorBuilder::Gray(9, 1, 1).StencilGray(0x40), 8, 1, 2, 4, 16,
         1},
        {"gray16", DescriptorBuilder::Gray(3, 1, 16), 2, 16, 6, 8, 0, 0},
        {"cmyk", DescriptorBuilder().Family(FamilyCmyk).Bits(8).Components(4).Size(2, 1), 16, 24, 8,
         8, 0, 0},
        {"icc4", DescriptorBuilder().IccBased(4).Bits(8).Components(4).Size(2, 1), 16, 24, 8, 8, 0,
         0},
        {"icc2 as it is", DescriptorBuilder().IccBased(2).Bits(8).Components(2).Size(3, 1), 0, 16,
         6, 8, 0, 0},
        {"lab", DescriptorBuilder().Family(FamilyLab).Bits(8).Components(3).Size(2, 1), 16, 24, 6,
         8, 0, 0},
        {"host converted 16",
         DescriptorBuilder().Family(FamilyHostConverted).Bits(16).Components(1).Size(2, 1), 16, 24,
         4, 8, 0, 0},
        {"indexed4",
         DescriptorBuilder().Indexed(FamilyRgb, 2, palette).Bits(4).Components(1).Size(5, 1), 8, 4,
         3, 4, 0, 0},
        {"indexed image mask",
         DescriptorBuilder()
             .Indexed(FamilyRgb, 2, palette)
             .Bits(1)
             .Components(1)
             .Size(5, 1)
             .ImageMask(),
         4, 1, 1, 4, 16, 1},
        {"colour key", DescriptorBuilder::Rgb(1, 1).MaskKind(18).MaskColor(0x123456), 16, 24, 3, 4,
         8, 0},
        {"transparent index",
         DescriptorBuilder()
             .Indexed(FamilyGray, 2, palette)
             .Bits(8)
             .Components(1)
             .Size(1, 1)
             .MaskKind(18)
             .MaskColor(0xABCD0007),
         8, 8, 1, 4, 16, 7},
        {"soft mask", DescriptorBuilder::Gray(4, 1).MaskKind(17).Mask(1, 1, 4, 1), 2, 8, 4, 4, 1,
         0},
        {"soft mask, encoding 6",
         DescriptorBuilder::Gray(4, 1).MaskKind(17).MaskEncoding(6).Mask(1, 1, 4, 1), 2, 8, 4, 4,
         0x1001, 0},
        {"explicit mask, maskOption",
         DescriptorBuilder::Gray(4, 1).MaskKind(19).MaskOption(1).Mask(1, 1, 4, 1), 2, 8, 4, 4,
         0x1001, 0},
        {"explicit mask", DescriptorBuilder::Gray(4, 1).MaskKind(19).Mask(1, 1, 4, 1), 2, 8, 4, 4,
         1, 0},
    };
}

TEST(SectionSetup, ChoosesTheOutputFormatByFamily) {
    for (const FormatCase& c : FormatCases()) {
        SCOPED_TRACE(c.name);
        const auto& a = c.descriptor.block();
        std::vector<uint8_t> image(std::size_t{a.height} * 64, 0);
        std::vector<uint8_t> mask(64, 0);
        auto run = RunImage(c.descriptor, image, mask);
        ASSERT_EQ(run.sectionStatus, 0);
        EXPECT_EQ(run.section.outputKind, c.outputKind);
        EXPECT_EQ(run.section.outBitsPerPixel, c.outBitsPerPixel);
        EXPECT_EQ(run.section.srcRowBytes, c.srcRowBytes);
        EXPECT_EQ(run.section.outRowBytes, c.outRowBytes);
        EXPECT_EQ(run.section.maskMode, c.maskMode);
        EXPECT_EQ(run.section.transparentIndex, c.transparentIndex);
        EXPECT_EQ(run.leakedBlocks, 0);
    }
}

TEST(Announcement, RawHeaderCarriesTheSectionData) {
    auto run = RunImage(DescriptorBuilder::Rgb(3, 2), std::vector<uint8_t>(18, 7));
    ASSERT_EQ(run.sectionStatus, 0);
    const auto& calls = run.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, CallKind::SectionType);
    EXPECT_EQ(calls.SectionTypes(), std::vector<int32_t>{4});
    EXPECT_EQ(calls[1].kind, CallKind::BitmapHeader);
    const BitmapHeader h = *calls.Header();
    const BitmapHeader expected{52, 16, 3, 2, 3, 1, 24, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(&h, &expected, sizeof h));
    EXPECT_EQ(calls.Count(CallKind::PaletteBegin), 0u);

    auto keyed = RunImage(DescriptorBuilder::Rgb(1, 1).MaskKind(18).MaskColor(0x00FF00), {1, 2, 3});
    EXPECT_EQ(keyed.calls().Header()->bitmapMaskMode, 8u);
    EXPECT_EQ(keyed.calls().Header()->bitmapColorKey, 0x00FF00u);
}

TEST(Announcement, EncodingsThreeAndSixFlagTheKind) {
    auto three = RunImage(DescriptorBuilder::Gray(2, 1).ImageEncoding(3), {1, 2});
    EXPECT_EQ(three.calls().Header()->bitmapKind, 0x82u);
    auto six = RunImage(DescriptorBuilder::Rgb(1, 1).ImageEncoding(6), {1, 2, 3});
    EXPECT_EQ(six.calls().Header()->bitmapKind, 0x210u);
    // Encoding 6 is raw data: the row comes through unchanged.
    EXPECT_EQ(six.Rows(), (std::vector<std::vector<uint8_t>>{{1, 2, 3, 0}}));
}

TEST(Announcement, ImageMaskIsAnnouncedAtEightBits) {
    auto run = RunImage(DescriptorBuilder::Gray(8, 1, 1).ImageMask(), {0xB0});
    EXPECT_EQ(run.calls().Header()->bitsPerPixel, 8u);
    EXPECT_EQ(run.Rows(), (std::vector<std::vector<uint8_t>>{{1, 0, 1, 1, 0, 0, 0, 0}}));
}

TEST(Announcement, ImageSmallerThanItsMaskIsAnnouncedAtTheMaskSize) {
    auto gray = RunImage(DescriptorBuilder::Gray(10, 10).MaskKind(17).Mask(8, 1, 20, 20),
                         std::vector<uint8_t>(100), std::vector<uint8_t>(400));
    ASSERT_EQ(gray.sectionStatus, 0);
    EXPECT_EQ(gray.calls().Header()->bitmapWidth, 20u);
    EXPECT_EQ(gray.calls().Header()->bitmapHeight, 20u);
    EXPECT_EQ(gray.calls().Header()->rowWidth, 20u);
    EXPECT_EQ(gray.calls().Header()->bitsPerPixel, 8u);
    // 48 bits per pixel keep the image's own size.
    auto deep = RunImage(DescriptorBuilder::Rgb(10, 10, 16).MaskKind(17).Mask(8, 1, 20, 20),
                         std::vector<uint8_t>(600), std::vector<uint8_t>(400));
    ASSERT_EQ(deep.sectionStatus, 0);
    EXPECT_EQ(deep.calls().Header()->bitmapWidth, 10u);
}

using Palette = std::vector<std::array<int32_t, 3>>;

std::array<int32_t, 3> Entry(const uint8_t rgb[3]) {
    return {static_cast<int8_t>(rgb[0]), static_cast<int8_t>(rgb[1]), static_cast<int8_t>(rgb[2])};
}

TEST(Announcement, StencilGrayPalette) {
    auto run = RunImage(DescriptorBuilder::Gray(8, 1, 1).StencilGray(0x40), {0x0F});
    EXPECT_EQ(run.calls().Palette(), (Palette{{64, 64, 64}, {-1, -1, -1}}));
    EXPECT_EQ(run.calls().Header()->bitmapMaskMode, 16u);
    EXPECT_EQ(run.calls().Header()->bitmapTransparentIndex, 1u);
}

TEST(Announcement, IndexedPaletteByBaseFamily) {
    ColourParams cal{};
    cal.whitePoint[0] = 0.9505;
    cal.whitePoint[1] = 1.0;
    cal.whitePoint[2] = 1.089;
    cal.u.cal.gamma[0] = cal.u.cal.gamma[1] = cal.u.cal.gamma[2] = 1.0;
    const double matrix[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152,
                              0.1192, 0.1805, 0.0722, 0.9505};
    std::copy(std::begin(matrix), std::end(matrix), cal.u.cal.matrix);
    ColourParams lab{};
    lab.whitePoint[0] = 0.9505;
    lab.whitePoint[1] = 1.0;
    lab.whitePoint[2] = 1.089;
    lab.u.lab.range[0] = lab.u.lab.range[2] = -100;
    lab.u.lab.range[1] = lab.u.lab.range[3] = 100;

    const uint8_t rgb[] = {255, 128, 0, 1, 2, 3};
    const uint8_t gray[] = {0, 200};
    const uint8_t cmyk[] = {255, 0, 0, 0, 128, 0, 0, 128};

    auto rgbRun = RunImage(
        DescriptorBuilder().Indexed(FamilyRgb, 2, rgb).Bits(8).Components(1).Size(2, 1), {0, 1});
    EXPECT_EQ(rgbRun.calls().Palette(), (Palette{{-1, -128, 0}, {1, 2, 3}}));
    EXPECT_EQ(rgbRun.Rows(), (std::vector<std::vector<uint8_t>>{{0, 1, 0, 0}}));

    auto byHandle = RunImage(DescriptorBuilder()
                                 .Indexed(FamilyGray, 2, gray, DescriptorBuilder::Lookup::Handle)
                                 .Bits(8)
                                 .Components(1)
                                 .Size(1, 1),
                             {1});
    EXPECT_EQ(byHandle.calls().Palette(), (Palette{{0, 0, 0}, {-56, -56, -56}}));
    EXPECT_EQ(byHandle.leakedBlocks, 0);
    EXPECT_EQ(byHandle.leakedLocks, 0);

    auto cmykRun = RunImage(
        DescriptorBuilder().Indexed(FamilyCmyk, 2, cmyk).Bits(1).Components(1).Size(8, 1), {0x55});
    EXPECT_EQ(cmykRun.calls().Palette(), (Palette{{0, -1, -1}, {64, 127, 127}}));

    // One entry of a calibrated or Lab base, against the converter on the same parameters.
    auto single = [](uint32_t family, std::span<const uint8_t> pixel, const ColourParams& params,
                     auto convert) {
        DescriptorBuilder d;
        d.Indexed(family, 1, pixel).Bits(8).Components(1).Size(1, 1);
        reinterpret_cast<ColorSpaceInfo*>(d.block().colorSpaceInfo.params.indexed.baseColorSpace)
            ->params.colour = params;
        uint8_t expected[3];
        convert(pixel.data(), expected, &params, 255, nullptr);
        EXPECT_EQ(RunImage(d, {0}).calls().Palette(), (Palette{Entry(expected)})) << family;
    };
    const uint8_t calPixel[] = {200, 100, 50};
    const uint8_t calGrayPixel[] = {128};
    const uint8_t labPixel[] = {255, 128, 128};
    single(FamilyCalRgb, calPixel, cal, neld::CalRgbToRgb);
    single(FamilyCalGray, calGrayPixel, cal, neld::CalGrayToRgb);
    single(FamilyLab, labPixel, lab, neld::LabToRgb);
    // Lab white maps onto white.
    uint8_t white[3];
    neld::LabToRgb(labPixel, white, &lab, 255, nullptr);
    EXPECT_EQ(Entry(white), (std::array<int32_t, 3>{-1, -1, -1}));
}

TEST(Announcement, IndexedEntryCountIsLimitedByDepthAndTable) {
    const uint8_t gray[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    struct Case {
        uint16_t bits;
        uint16_t entries;
        std::size_t expected;
    };
    for (const Case& c : {Case{2, 16, 4}, Case{2, 2, 2}, Case{16, 16, 0}, Case{8, 16, 16}}) {
        SCOPED_TRACE(c.bits * 100 + c.entries);
        auto run = RunImage(DescriptorBuilder()
                                .Indexed(FamilyGray, c.entries, gray)
                                .Bits(c.bits)
                                .Components(1)
                                .Size(1, 1),
                            {0, 0});
        ASSERT_EQ(run.sectionStatus, 0);
        EXPECT_EQ(run.calls().Palette().size(), c.expected);
        EXPECT_EQ(run.calls().Count(CallKind::PaletteBegin), 1u);
        EXPECT_EQ(run.calls().Count(CallKind::PaletteEnd), 1u);
    }
}

TEST(Announcement, IndexedBaseIccBasedIsRewrittenAndHostConvertedRepeatsGray) {
    const uint8_t rgb[] = {10, 20, 30};
    DescriptorBuilder icc;
    icc.Indexed(FamilyRgb, 1, rgb).Bits(8).Components(1).Size(1, 1);
    auto* base =
        reinterpret_cast<ColorSpaceInfo*>(icc.block().colorSpaceInfo.params.indexed.baseColorSpace);
    base->family = FamilyIccBased;
    base->params.iccComponentCount = 3;
    auto run = RunImage(icc, {0});
    EXPECT_EQ(run.calls().Palette(), (Palette{{10, 20, 30}}));
    EXPECT_EQ(base->family, static_cast<uint32_t>(FamilyRgb));

    auto alt = RunImage(DescriptorBuilder()
                            .Indexed(FamilyHostConvertedAlt, 2, rgb)
                            .Bits(8)
                            .Components(1)
                            .Size(1, 1),
                        {0});
    EXPECT_EQ(alt.calls().Palette(), (Palette{{-128, -128, -128}, {-128, -128, -128}}));
}

TEST(Announcement, InlinePaletteNeverReadsPastTheInlineBytes) {
    // 40 RGB entries need 120 bytes; the inline table holds 100, so entries 33 on repeat entry
    // 32 instead of reading the bytes after the table.
    std::vector<uint8_t> table(99);
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = static_cast<uint8_t>(i);
    }
    DescriptorBuilder d;
    d.Indexed(FamilyRgb, 33, table).Bits(8).Components(1).Size(1, 1);
    d.block().colorSpaceInfo.params.indexed.entryCount = 40;
    auto run = RunImage(d, {0});
    const auto palette = run.calls().Palette();
    ASSERT_EQ(palette.size(), 40u);
    EXPECT_EQ(palette[32], (std::array<int32_t, 3>{96, 97, 98}));
    for (std::size_t i = 33; i < 40; ++i) {
        EXPECT_EQ(palette[i], palette[32]) << i;
    }
}

struct RefusalCase {
    const char* name;
    DescriptorBuilder descriptor;
    NeldStatus status;
};

TEST(SectionSetup, RefusesWithNothingAnnouncedOrKept) {
    const uint8_t rgb[] = {1, 2, 3};
    std::vector<RefusalCase> cases = {
        {"indexed base 264",
         DescriptorBuilder().Indexed(FamilyHostConverted, 1, rgb).Bits(8).Components(1).Size(1, 1),
         9},
        {"indexed lookup 0",
         DescriptorBuilder().IndexedFields(FamilyRgb, 1, 0).Bits(8).Components(1).Size(1, 1), 9},
        {"indexed no base",
         DescriptorBuilder().IndexedFields(std::nullopt, 1, 1).Bits(8).Components(1).Size(1, 1), 9},
        {"width 0", DescriptorBuilder::Rgb(0, 1), 13},
        {"cmyk with 3 components",
         DescriptorBuilder().Family(FamilyCmyk).Bits(8).Components(3).Size(4, 1), 9},
        {"lab with 1 component",
         DescriptorBuilder().Family(FamilyLab).Bits(8).Components(1).Size(4, 1), 9},
        {"calibrated rgb with 2 components",
         DescriptorBuilder().Family(FamilyCalRgb).Bits(8).Components(2).Size(4, 1), 9},
        {"row over 32 bits", DescriptorBuilder::Rgb(0x60000000, 1), 13},
        {"mask over 32 bits",
         DescriptorBuilder::Gray(1, 1).MaskKind(17).Mask(8, 1, 0x10000, 0x10000), 13},
        // One bit per mask pixel fits; the mask row, a byte per pixel for the host, does not.
        {"mask row over 32 bits",
         DescriptorBuilder::Gray(1, 1).MaskKind(17).Mask(1, 1, 0xFFFFFFFD, 1), 13},
        {"jbig2 without its decoder", DescriptorBuilder::Gray(8, 1, 1).ImageEncoding(4), 9},
        {"jpx without its decoder", DescriptorBuilder::Rgb(8, 1).ImageEncoding(5), 9},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = RunImage(c.descriptor, std::vector<uint8_t>(64));
        EXPECT_EQ(run.sectionStatus, c.status);
        EXPECT_EQ(run.calls().Count(CallKind::SectionType), 0u);
        EXPECT_EQ(run.calls().Count(CallKind::BitmapHeader), 0u);
        EXPECT_EQ(run.leakedBlocks, 0);
    }
}

TEST(SectionSetup, ShortOrFailedDescriptorReadsRefuseWithNine) {
    DescriptorBuilder d = DescriptorBuilder::Gray(1, 1);
    auto shortA = RunImage(d, {0}, {}, [](neld::host::MemoryStream& s) {
        auto bytes = s.Part(SelectDescriptorA);
        bytes.pop_back();
        s.SetPart(SelectDescriptorA, std::move(bytes));
    });
    EXPECT_EQ(shortA.sectionStatus, 9);
    EXPECT_EQ(shortA.calls().size(), 0u);
    auto failedB = RunImage(d, {0}, {}, [](neld::host::MemoryStream& s) { s.FailRead(2); });
    EXPECT_EQ(failedB.sectionStatus, 9);
    EXPECT_EQ(failedB.calls().size(), 0u);
}

TEST(SectionSetup, EveryAllocationFailureGivesThirteenAndFreesTheRest) {
    // Source row, output row, mask row and whole mask: the four allocations of the set-up.
    for (uint64_t nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE(nth);
        auto d = DescriptorBuilder::Gray(4, 2).MaskKind(17).Mask(1, 1, 4, 2);
        auto stream = d.Stream(std::vector<uint8_t>(8), Bytes({0xA0, 0x50}));
        neld::test::RecordingHost host;
        const auto before = neld::host::CurrentMemoryStats().liveBlocks;
        host.Open(stream->io());
        neld::host::FailAllocation(nth);
        EXPECT_EQ(host.Section(stream->io()), 13);
        neld::host::ClearMemoryFaults();
        EXPECT_EQ(host.calls().size(), 0u);
        host.Close(stream->io());
        EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before);
    }
}

TEST(SectionSetup, ABufferThatCannotBeLockedToBeZeroedGivesThirteen) {
    // Locks 1 and 2 zero the source and output rows; an unzeroed row would reach the host.
    for (uint64_t nth = 1; nth <= 2; ++nth) {
        SCOPED_TRACE(nth);
        auto d = DescriptorBuilder::Gray(3, 2);
        auto stream = d.Stream(std::vector<uint8_t>(6));
        neld::test::RecordingHost host;
        const auto before = neld::host::CurrentMemoryStats().liveBlocks;
        host.Open(stream->io());
        neld::host::FailLock(nth);
        EXPECT_EQ(host.Section(stream->io()), 13);
        neld::host::ClearMemoryFaults();
        EXPECT_EQ(host.calls().size(), 0u);
        host.Close(stream->io());
        EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before);
    }
}

TEST(SectionSetup, RawMaskReadFailureRefusesAndShortMaskIsZeroFilled) {
    auto d = DescriptorBuilder::Gray(4, 2).MaskKind(17).Mask(8, 1, 4, 2);
    auto failed = RunImage(d, std::vector<uint8_t>(8), std::vector<uint8_t>(8),
                           [](neld::host::MemoryStream& s) { s.FailRead(3); });
    EXPECT_EQ(failed.sectionStatus, 9);
    EXPECT_EQ(failed.calls().size(), 0u);
    EXPECT_EQ(failed.leakedBlocks, 0);

    auto shortMask = RunImage(d, std::vector<uint8_t>(8), {9, 9, 9, 9, 9});
    ASSERT_EQ(shortMask.sectionStatus, 0);
    EXPECT_EQ(shortMask.calls().MaskRows(),
              (std::vector<std::vector<uint8_t>>{{9, 9, 9, 9}, {9, 0, 0, 0}}));
}

TEST(SectionSetup, LeavesTheInputAtTheImageData) {
    auto run = RunImage(DescriptorBuilder::Gray(2, 1), {1, 2});
    const auto& seeks = run.stream->seeks();
    ASSERT_FALSE(seeks.empty());
    EXPECT_EQ(seeks.back().origin, static_cast<uint32_t>(SeekImageData));
    EXPECT_EQ(seeks.back().offset, 0);
    const auto& reads = run.stream->reads();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[0].selector, static_cast<uint32_t>(SelectDescriptorA));
    EXPECT_EQ(reads[0].size, 456u);
    EXPECT_EQ(reads[1].selector, static_cast<uint32_t>(SelectDescriptorB));
    EXPECT_EQ(reads[1].size, 176u);
}

} // namespace

namespace {

// Found by the raw-image fuzz target: depth and component count near 2^16 overflowed their
// product. The set-up keeps the low 16 bits and refuses rows it cannot hold.
TEST(SectionSetup, HugeDepthAndComponentCountEndWithAStatus) {
    auto d = DescriptorBuilder().Family(FamilyGray).Bits(54741).Components(54741);
    d.Size(3587560917u, 3587560917u);
    auto run = neld::test::RunImage(d, std::vector<uint8_t>(64));
    EXPECT_NE(run.sectionStatus, 0);
    EXPECT_EQ(run.leakedBlocks, 0);
}

} // namespace

namespace {

// Found by the raw-image fuzz target: the announcement's own depth product overflowed too, for
// an indexed image with fields near 2^16.
TEST(SectionSetup, HugeIndexedDepthIsAnnouncedWithoutOverflow) {
    auto d = DescriptorBuilder().Indexed(FamilyRgb, 4, Bytes({1, 2, 3}));
    d.Bits(35651).Components(61804).Size(63, 0);
    auto run = neld::test::RunImage(d, std::vector<uint8_t>(64));
    EXPECT_EQ(run.leakedBlocks, 0);
    EXPECT_EQ(run.leakedLocks, 0);
}

} // namespace
