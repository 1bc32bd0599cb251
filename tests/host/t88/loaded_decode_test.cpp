// Each shared test file as a PDF's JBIG2 image, through libneld.so as a host runs it: a
// two-colour palette and rows that match the reference page.
#include <gtest/gtest.h>

#include "host/platform/memory.h"
#include "host/t88/file_reader.h"
#include "host/t88/t88_test_support.h"
#include "support/descriptor_builder.h"
#include "support/loaded_filter.h"
#include "support/shared_data.h"

namespace neld::host::t88::testing {
namespace {

class LoadedDecodeTest : public ::testing::TestWithParam<std::string> {};

TEST_P(LoadedDecodeTest, DeliversTheReferencePage) {
    NELD_SKIP_IF_SHARED_MISSING(GetParam());
    if (const std::string reason = AwaitingFilter(GetParam()); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const Bitmap expected = ReadPbm(TestDataPath("bitmap.pbm"));
    const std::vector<uint8_t> embedded =
        ReadJbig2File(ReadFile(TestDataPath(GetParam()))).EmbeddedStream();
    const std::size_t blocksBefore = CurrentMemoryStats().liveBlocks;
    {
        const auto stream =
            neld::test::DescriptorBuilder::Gray(expected.width(), expected.height(), 1)
                .ImageEncoding(EncodingJbig2)
                .Stream(embedded);
        const DecodedImage image = neld::test::LoadedFilter().DecodeImage(stream->io());
        ASSERT_TRUE(image.ok()) << image.Failure();
        ASSERT_EQ(image.rowCount, expected.height());
        // Index 1, a set JBIG2 pixel, is black.
        ASSERT_EQ(image.palette.size(), 2u);
        EXPECT_EQ(image.palette[0], (std::array<uint8_t, 3>{255, 255, 255}));
        EXPECT_EQ(image.palette[1], (std::array<uint8_t, 3>{0, 0, 0}));
        uint64_t differing = 0;
        for (uint32_t y = 0; y < expected.height(); ++y) {
            const std::span<const uint8_t> row = image.Row(y);
            for (uint32_t x = 0; x < expected.width(); ++x) {
                differing += ((row[x / 8] >> (7 - x % 8)) & 1) != expected.Get(x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0u);
    }
    EXPECT_EQ(CurrentMemoryStats().liveBlocks, blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, LoadedDecodeTest, ::testing::ValuesIn(SharedJbig2Files()),
                         [](const auto& p) { return TestNameOf(p.param); });

} // namespace
} // namespace neld::host::t88::testing
