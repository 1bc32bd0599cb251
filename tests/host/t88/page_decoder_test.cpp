// Whole pages decoded in the host: the shared files against their reference page, the real
// files of the corpus, and small pages built here for what those files do not hold.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "host/t88/page_decoder.h"
#include "host/t88/t88_test_support.h"

namespace neld::host::t88::testing {
namespace {

class SharedPageTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SharedPageTest, FileAndEmbeddedStreamDecodeToTheReferencePage) {
    const Bitmap expected = ReadPbm(TestDataPath("bitmap.pbm"));
    const Jbig2File file = ReadJbig2File(ReadFile(TestDataPath(GetParam())));
    for (const Bitmap& page : {DecodeFilePage(file), DecodeEmbeddedPage(file.EmbeddedStream())}) {
        ASSERT_EQ(page.width(), expected.width());
        ASSERT_EQ(page.height(), expected.height());
        EXPECT_EQ(DifferingPixels(page, expected), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, SharedPageTest, ::testing::ValuesIn(SharedJbig2Files()),
                         [](const auto& p) { return TestNameOf(p.param); });

} // namespace
} // namespace neld::host::t88::testing
