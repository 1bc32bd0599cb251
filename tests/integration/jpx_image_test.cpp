// JPEG 2000 images and masks through libneld.so as a host runs them, against OpenJPEG's own
// decode of the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/jasper/messages.h"
#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/platform/memory.h"
#include "support/descriptor_builder.h"
#include "support/loaded_filter.h"

namespace {

using neld::host::DecodedImage;
using neld::host::MemoryStream;
using neld::test::DescriptorBuilder;
using namespace neld::testing;

// Unequal sides, neither a multiple of 8: a swapped width and height would show, and a 1-bit row
// of 37 pixels ends inside its fifth byte.
constexpr uint32_t W = 37, H = 19;

// A stream of the descriptor whose JPEG 2000 image (and mask) streams answer items 4102 and
// 4101; the data streams live as long as this.
struct JpxInput {
    // Members are destroyed in reverse order, so `stream`, which was given the io of the other
    // two, goes before `mask` and `image` do.
    std::unique_ptr<MemoryStream> image;
    std::unique_ptr<MemoryStream> mask;
    std::unique_ptr<MemoryStream> stream;

    // The image stream is made and registered even when `imageData` is empty, as with a raw image,
    // whose samples go into the descriptor's own stream through `rawImage`. A null `maskData`
    // leaves `mask` null and its item unset.
    JpxInput(const DescriptorBuilder& descriptor, const std::vector<uint8_t>& imageData,
             std::span<const uint8_t> rawImage = {},
             const std::vector<uint8_t>* maskData = nullptr) {
        image = MemoryStream::Single(imageData);
        stream = descriptor.Stream(rawImage);
        stream->SetInfoValue(InfoJpxImageStream, image->io());
        if (maskData) {
            mask = MemoryStream::Single(*maskData);
            stream->SetInfoValue(InfoJpxMaskStream, mask->io());
        }
    }
};

// Maps an image position to a component's own grid, which is coarser where `dx` or `dy` exceeds 1.
// With both at 2 and a width of 19, position (5, 3) reads sample 1 * 19 + 2 = 21. The cast keeps
// the low eight bits, so this suits components of at most 8 bits.
uint8_t At(const Jpeg2000Component& c, uint32_t x, uint32_t y) {
    return static_cast<uint8_t>(c.samples[(y / c.dy) * c.width + x / c.dx]);
}

DescriptorBuilder JpxRgb() {
    return DescriptorBuilder::Rgb(W, H).ImageEncoding(EncodingJpx);
}

TEST(JpxImage, RgbRowsComeOutAsOpenJpegDecodesThem) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(MakeRecipe(W, H, 3, 8, Container::Jp2, EnumSrgb));
    const Jpeg2000Reference ref = DecodeReference(fixture.bytes);
    // Both counts are taken once the fixture and the reference exist, so whatever those two still
    // hold is in the baseline and not in the difference.
    const auto before = neld::host::CurrentMemoryStats();
    const long objects = neld::host::JasperLiveObjects();
    {
        JpxInput input(JpxRgb(), fixture.bytes);
        const DecodedImage image = neld::test::LoadedFilter().DecodeImage(input.stream->io());
        ASSERT_TRUE(image.ok()) << image.Failure();
        // The header is dereferenced from here on, so its absence has to end the test.
        ASSERT_TRUE(image.header);
        EXPECT_EQ(image.header->bitmapWidth, W);
        EXPECT_EQ(image.header->bitmapHeight, H);
        EXPECT_EQ(image.header->bitsPerPixel, 24u);
        EXPECT_FALSE(image.hasMask());
        ASSERT_EQ(image.rowCount, H);
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                for (unsigned c = 0; c < 3; ++c) {
                    // Delivered rows interleave the channels while the reference keeps a plane for
                    // each: x = 2, component 1 is byte 7 of the row.
                    ASSERT_EQ(image.Row(y)[3 * x + c], At(ref.components[c], x, y))
                        << x << "," << y << " component " << c;
                }
            }
        }
    }
    // The input and the decoded image went out of scope with the block above. Move either out of
    // it and its blocks would still be counted here.
    EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(neld::host::JasperLiveObjects(), objects);
}

TEST(JpxImage, AlphaTravelsThroughMaskedRows) {
    const Jpeg2000Fixture fixture =
        MakeJpeg2000(WithOpacity(MakeRecipe(W, H, 4, 8, Container::Jp2, EnumSrgb)));
    const Jpeg2000Reference ref = DecodeReference(fixture.bytes);
    // Decodes the same data with the position saved and without. 19 rows are no multiple of 5, so
    // reads of five rows end with a short one of four.
    for (uint32_t rowsPerRead : {0u, 5u}) {
        JpxInput input(JpxRgb(), fixture.bytes);
        neld::host::DecodeOptions options;
        options.rowsPerRead = rowsPerRead;
        options.savePosition = rowsPerRead != 0;
        const DecodedImage image =
            neld::test::LoadedFilter().DecodeImage(input.stream->io(), options);
        ASSERT_TRUE(image.ok()) << image.Failure();
        EXPECT_EQ(image.header->bitmapMaskMode, uint32_t{MaskModeRows});
        ASSERT_EQ(image.rowCount, H);
        ASSERT_EQ(image.maskRowCount, H);
        // One entry for each of the 19 rows, all of the paired form; a single row delivered
        // otherwise fails the comparison.
        EXPECT_EQ(image.maskForms, std::vector<int32_t>(H, MaskFormPaired));
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                ASSERT_EQ(image.Row(y)[3 * x + 1], At(ref.components[1], x, y)) << x << "," << y;
                // Component 3 is the opacity that follows the three colours. It is expected in the
                // mask rows, one byte a pixel, and not among the 24 colour bits.
                ASSERT_EQ(image.MaskRow(y)[x], At(ref.components[3], x, y)) << x << "," << y;
            }
        }
    }
}

// The soft mask's values, as the merge hands them on, for the mask of a raw and of a JPX image.
void ExpectSoftMask(const DecodedImage& image, const Jpeg2000Reference& mask) {
    // Checks the mask rows alone; callers compare the colours themselves. The reference must cover
    // W by H, since `At` does no range check.
    ASSERT_TRUE(image.ok()) << image.Failure();
    ASSERT_EQ(image.maskRowCount, H);
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            ASSERT_EQ(image.MaskRow(y)[x], At(mask.components[0], x, y)) << x << "," << y;
        }
    }
}

TEST(JpxImage, JpxMaskMergesWithARawImage) {
    const Jpeg2000Fixture mask = MakeJpeg2000(MakeRecipe(W, H, 1, 8, Container::Codestream, 0));
    std::vector<uint8_t> raw(3 * W * H);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The values wrap at 256, so byte 52 holds 4. A row is 111 bytes, which moves the start of
        // each next row on by 555 mod 256 = 43: all 19 rows start with different values, and a
        // misplaced row cannot match.
        raw[i] = static_cast<uint8_t>(i * 5);
    }
    const DescriptorBuilder d = DescriptorBuilder::Rgb(W, H)
                                    .MaskKind(MaskKindSoft)
                                    .MaskEncoding(EncodingJpx)
                                    .Mask(8, 1, W, H);
    // The JPEG 2000 image data is empty here: the picture comes from `raw`, and only the mask has
    // to be decoded.
    JpxInput input(d, {}, raw, &mask.bytes);
    const DecodedImage image = neld::test::LoadedFilter().DecodeImage(input.stream->io());
    ExpectSoftMask(image, DecodeReference(mask.bytes));
    for (uint32_t y = 0; y < H; ++y) {
        const auto row = image.Row(y);
        // Compares just the 111 bytes of pixels, so a delivered row may be longer. Row 2 is
        // matched with `raw` from byte 222.
        ASSERT_TRUE(std::equal(row.begin(), row.begin() + 3 * W, raw.begin() + 3 * W * y));
    }
}

TEST(JpxImage, JpxMaskMergesWithAJpxImage) {
    const Jpeg2000Fixture picture = MakeJpeg2000(MakeRecipe(W, H, 3, 8, Container::Jp2, EnumSrgb));
    Jpeg2000Recipe maskRecipe = MakeRecipe(W, H, 1, 8, Container::Jp2, EnumGreyscale);
    maskRecipe.seed = 9;
    const Jpeg2000Fixture mask = MakeJpeg2000(maskRecipe);
    const DescriptorBuilder d =
        JpxRgb().MaskKind(MaskKindSoft).MaskEncoding(EncodingJpx).Mask(8, 1, W, H);
    JpxInput input(d, picture.bytes, {}, &mask.bytes);
    const auto before = neld::host::CurrentMemoryStats();
    {
        const DecodedImage image = neld::test::LoadedFilter().DecodeImage(input.stream->io());
        ExpectSoftMask(image, DecodeReference(mask.bytes));
        const Jpeg2000Reference ref = DecodeReference(picture.bytes);
        // The last byte of the picture, 3 * 36 + 2 = 110 in row 18, stands for the rest: it is
        // right only if the colour rows arrived to their end beside the mask.
        EXPECT_EQ(image.Row(H - 1)[3 * (W - 1) + 2], At(ref.components[2], W - 1, H - 1));
    }
    EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before.liveBlocks);
}

// Gray data as the host receives it: rows packed at the announced depth (16 bits big-endian),
// the alpha of a gray image as its mask rows.
struct GrayCase {
    const char* name;
    Jpeg2000Recipe recipe;
    // The depth given to the descriptor; `bits` is the one expected in the delivered header and
    // used to unpack the rows. The two agree in all the cases below.
    uint16_t descriptorBits;
    uint32_t bits;
    bool alpha;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `GrayCase`. Without it a failing case would be printed as raw bytes.
void PrintTo(const GrayCase& c, std::ostream* os) {
    *os << c.name;
}

class GrayImages : public ::testing::TestWithParam<GrayCase> {};

TEST_P(GrayImages, ComeOutAtTheirDepth) {
    const GrayCase& c = GetParam();
    const Jpeg2000Fixture fixture = MakeJpeg2000(c.recipe);
    const Jpeg2000Reference ref = DecodeReference(fixture.bytes);
    JpxInput input(DescriptorBuilder::Gray(W, H, c.descriptorBits).ImageEncoding(EncodingJpx),
                   fixture.bytes);
    const DecodedImage image = neld::test::LoadedFilter().DecodeImage(input.stream->io());
    ASSERT_TRUE(image.ok()) << image.Failure();
    EXPECT_EQ(image.header->bitsPerPixel, c.bits);
    ASSERT_EQ(image.rowCount, H);
    // Without alpha there must be no mask rows at all, not rows of opaque values.
    EXPECT_EQ(image.maskRowCount, c.alpha ? H : 0u);
    const Jpeg2000Component& gray = ref.components[0];
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            const auto row = image.Row(y);
            const uint32_t bit = x * c.bits;
            uint32_t got = 0;
            for (uint32_t b = 0; b < c.bits; ++b) {
                // Collects a pixel from its highest bit down. At 1 bit, x = 10 is bit 5 of byte 1;
                // at 16 bits, x = 1 takes bytes 2 and 3, the high byte first.
                got = got << 1 | ((row[(bit + b) / 8] >> (7 - (bit + b) % 8)) & 1u);
            }
            // Reads the samples directly because `At` would cut 16-bit values to 8. The index
            // holds only for a gray component at full resolution.
            ASSERT_EQ(got, static_cast<uint32_t>(gray.samples[y * W + x])) << x << "," << y;
            if (c.alpha) {
                ASSERT_EQ(image.MaskRow(y)[x], At(ref.components[1], x, y)) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, GrayImages,
    ::testing::Values(
        GrayCase{"Bilevel", MakeRecipe(W, H, 1, 1, Container::Codestream, 0), 1, 1, false},
        GrayCase{"Gray8", MakeRecipe(W, H, 1, 8, Container::Jp2, EnumGreyscale), 8, 8, false},
        GrayCase{"Gray16", MakeRecipe(W, H, 1, 16, Container::Jp2, EnumGreyscale), 16, 16, false},
        GrayCase{"GrayWithAlpha",
                 WithOpacity(MakeRecipe(W, H, 2, 8, Container::Jp2, EnumGreyscale)), 8, 8, true}),
    [](const auto& param) { return param.param.name; });

TEST(JpxImage, AFailedRowIsReportedOnceAndTheOtherRowsStillCome) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(MakeRecipe(W, H, 3, 8, Container::Jp2, EnumSrgb));
    const Jpeg2000Reference ref = DecodeReference(fixture.bytes);
    JpxInput input(JpxRgb(), fixture.bytes);
    // Rows count from 0, so seven rows, 0 to 6, are decoded before the failure.
    neld::host::FailJasperScanlines([](long row) { return row == 7; });
    const DecodedImage image = neld::test::LoadedFilter().DecodeImage(input.stream->io());
    // Cleared before the first assertion, as an ASSERT that fails leaves the test at once and the
    // hook would stay set for later tests.
    neld::host::FailJasperScanlines({});
    // Exactly one error, although twelve rows, 7 to 18, come without their data.
    EXPECT_EQ(image.errors, std::vector<int32_t>{9});
    ASSERT_TRUE(image.complete);
    ASSERT_EQ(image.rowCount, H);
    // The rows before the failed one are delivered as decoded, the failed one and those after
    // it (never unpacked) as zeros.
    EXPECT_EQ(image.Row(6)[3 * 5 + 1], At(ref.components[1], 5, 6));
    for (uint32_t y = 7; y < H; ++y) {
        const auto row = image.Row(y);
        EXPECT_TRUE(std::all_of(row.begin(), row.begin() + 3 * W, [](uint8_t v) { return v == 0; }))
            << "row " << y;
    }
}

TEST(JpxImage, DataWiderThanTheDescriptorIsRefused) {
    // RGB data under a gray descriptor: the announced rows would outgrow the delivered ones.
    const Jpeg2000Fixture fixture = MakeJpeg2000(MakeRecipe(W, H, 3, 8, Container::Jp2, EnumSrgb));
    JpxInput input(DescriptorBuilder::Gray(W, H).ImageEncoding(EncodingJpx), fixture.bytes);
    const DecodedImage image = neld::test::LoadedFilter().DecodeImage(input.stream->io());
    // The refusal is the status of the section, before any row is delivered, unlike the failed row
    // above, which shows up in `errors`.
    EXPECT_EQ(image.sectionStatus, 9);
    EXPECT_EQ(image.rowCount, 0u);
}

TEST(JpxImage, CorruptOrTruncatedDataRefusesTheSectionWithAMessage) {
    const Jpeg2000Fixture fixture = MakeJpeg2000(MakeRecipe(W, H, 3, 8, Container::Jp2, EnumSrgb));
    // Needs a fixture of at least 90 bytes; the loop below checks the size itself, and overwrites
    // at most 140 bytes, leaving the first 60 intact.
    std::vector<uint8_t> truncated(fixture.bytes.begin(), fixture.bytes.begin() + 90);
    std::vector<uint8_t> corrupt = fixture.bytes;
    for (std::size_t i = 60; i < 200 && i < corrupt.size(); ++i) {
        corrupt[i] = 0xff;
    }
    const auto before = neld::host::CurrentMemoryStats();
    const long objects = neld::host::JasperLiveObjects();
    for (const auto* data : {&truncated, &corrupt}) {
        std::string messages;
        // The sink holds a reference to `messages`, which lives for one pass of the loop, so it
        // has to be removed before the pass ends.
        neld::host::SetJasperMessageSink([&](std::string_view text) { messages += text; });
        JpxInput input(JpxRgb(), *data);
        const DecodedImage image = neld::test::LoadedFilter().DecodeImage(input.stream->io());
        neld::host::SetJasperMessageSink({});
        EXPECT_EQ(image.sectionStatus, 9);
        EXPECT_FALSE(messages.empty());
        EXPECT_EQ(image.rowCount, 0u);
    }
    // Compared after both refusals, so a block or JasPer object left behind by either way of
    // failing shows.
    EXPECT_EQ(neld::host::CurrentMemoryStats().liveBlocks, before.liveBlocks);
    EXPECT_EQ(neld::host::JasperLiveObjects(), objects);
}

} // namespace
