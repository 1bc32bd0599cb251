// Raw images through libneld.so as a host runs them: loaded with dlopen, decoded by the loader.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "host/platform/memory.h"
#include "support/descriptor_builder.h"
#include "support/loaded_filter.h"

namespace {

using neld::host::DecodedImage;
using neld::host::DecodeOptions;
using neld::test::DescriptorBuilder;

// 100 x 50 RGB at 8 bits with a 1-bit explicit mask of the same size: pixel bytes count up,
// the mask alternates per pixel and shifts per row.
struct MaskedRgb {
    DescriptorBuilder descriptor = DescriptorBuilder::Rgb(100, 50);
    std::vector<uint8_t> image;
    std::vector<uint8_t> mask;

    MaskedRgb() {
        descriptor.MaskKind(MaskKindImage).Mask(1, 1, 100, 50);
        // A row is 100 * 3 = 300 bytes, already a multiple of four, so there is no padding. The
        // row number is added to the running value: byte 300, the first of row 1, is 2100 + 1 cut
        // to 8 bits, or 53.
        for (uint32_t i = 0; i < 300 * 50; ++i) {
            image.push_back(static_cast<uint8_t>(i * 7 + i / 300));
        }
        for (uint32_t r = 0; r < 50; ++r) {
            // 13 bytes hold 104 bits, so the last 4 bits of each mask row are padding.
            for (uint32_t b = 0; b < 13; ++b) {
                mask.push_back(r % 2 == 0 ? 0xAA : 0x55);
            }
        }
    }
    // The leftmost pixel is the highest bit, and a set bit is expected as 255. In row 0 (0xAA)
    // pixel 0 gives 255 and pixel 1 gives 0; row 1 (0x55) is the reverse.
    uint8_t MaskPixel(uint32_t r, uint32_t x) const {
        return (mask[r * 13 + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    }
};

// A failed ASSERT here leaves only this helper, and the calling test goes on. The checks on the
// header and the row counts come first because the later lines read through them.
void ExpectTheWholeMaskedImage(const MaskedRgb& input, const DecodedImage& image) {
    ASSERT_TRUE(image.ok()) << image.Failure();
    EXPECT_TRUE(image.errors.empty());
    EXPECT_EQ(image.sectionTypes, std::vector<int32_t>{SectionKindBitmap});
    ASSERT_TRUE(image.header);
    const BitmapHeader& h = *image.header;
    EXPECT_EQ(h.headerSize, 52u);
    EXPECT_EQ(h.bitmapKind, uint32_t{BitmapKindRgb});
    EXPECT_EQ(h.bitmapWidth, 100u);
    EXPECT_EQ(h.bitmapHeight, 50u);
    EXPECT_EQ(h.bitsPerPixel, 24u);
    EXPECT_EQ(h.bitmapMaskMode, uint32_t{MaskModeRows});
    ASSERT_EQ(image.rowBytes, 300u);
    ASSERT_EQ(image.rowCount, 50u);
    ASSERT_EQ(image.maskRowCount, 50u);
    // Comparing the whole buffer shows that the source bytes arrive in their order, with nothing
    // added between rows.
    EXPECT_EQ(image.pixels, input.image);
    for (uint32_t r = 0; r < 50; ++r) {
        for (uint32_t x = 0; x < 100; ++x) {
            ASSERT_EQ(image.MaskRow(r)[x], input.MaskPixel(r, x)) << "row " << r << " x " << x;
        }
    }
    EXPECT_EQ(image.maskForms, std::vector<int32_t>(50, MaskFormPaired));
}

TEST(RawImage, MaskedRgbComesOutWholeAndLeavesNoMemoryBehind) {
    const MaskedRgb input;
    auto stream = input.descriptor.Stream(input.image, input.mask);
    // Taken once the stream exists, so that the stream's own memory does not count as a
    // difference.
    const auto before = neld::host::CurrentMemoryStats();
    const DecodedImage image = neld::test::LoadedFilter().DecodeImage(stream->io());
    ExpectTheWholeMaskedImage(input, image);
    EXPECT_EQ(image.readCalls, 1u);
    const auto after = neld::host::CurrentMemoryStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.lockedBlocks, before.lockedBlocks);
}

TEST(RawImage, ReadingResumesWhereTheHostStoppedIt) {
    const MaskedRgb input;
    // Both ways of stopping have to give the same picture as a single read, so one helper checks
    // them all.
    for (bool savePosition : {false, true}) {
        SCOPED_TRACE(savePosition ? "position saved and restored" : "reads resumed");
        auto stream = input.descriptor.Stream(input.image, input.mask);
        DecodeOptions options;
        options.rowsPerRead = 7;
        options.savePosition = savePosition;
        const DecodedImage image = neld::test::LoadedFilter().DecodeImage(stream->io(), options);
        ExpectTheWholeMaskedImage(input, image);
        EXPECT_EQ(image.readCalls, 8u); // 7 rows at a time, the last read brings row 50
    }
}

TEST(RawImage, SeveralThreadsDecodeAtOnceThroughOneLoadedLibrary) {
    const MaskedRgb input;
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized after: each thread writes its own element,
    // which needs no lock.
    std::vector<DecodedImage> results(4);
    for (std::size_t t = 0; t < results.size(); ++t) {
        // t is copied because the loop changes it; the rest is captured by reference and outlives
        // the threads, which are joined below.
        threads.emplace_back([&, t] {
            DecodeOptions options;
            options.rowsPerRead = static_cast<uint32_t>(t); // 0: all rows in one read
            for (int repeat = 0; repeat < 20; ++repeat) {
                auto stream = input.descriptor.Stream(input.image, input.mask);
                // Each repeat replaces the result before it, so the last of the 20 is what gets
                // checked; the others keep the decodes overlapping.
                results[t] = neld::test::LoadedFilter().DecodeImage(stream->io(), options);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const DecodedImage& image : results) {
        ExpectTheWholeMaskedImage(input, image);
    }
}

} // namespace
