// Every file of the shared JBIG2 test data decodes to the reference page.
#include <gtest/gtest.h>

#include "host/t88/file_reader.h"
#include "host/t88/page_composer.h"
#include "host/t88/t88_test_support.h"
#include "support/shared_data.h"

namespace neld::host::t88::testing {
namespace {

class PageDecodeTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PageDecodeTest, DecodesToTheReferencePage) {
    NELD_SKIP_IF_SHARED_MISSING(GetParam());
    const Bitmap expected = ReadPbm(TestDataPath("bitmap.pbm"));
    const Jbig2File file = ReadJbig2File(ReadFile(TestDataPath(GetParam())));
    const Bitmap page = ComposePage(file);
    ASSERT_EQ(page.width(), expected.width());
    ASSERT_EQ(page.height(), expected.height());
    EXPECT_EQ(DifferingPixels(page, expected), 0u);
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, PageDecodeTest, ::testing::ValuesIn(SharedJbig2Files()),
                         [](const auto& p) { return TestNameOf(p.param); });

} // namespace
} // namespace neld::host::t88::testing
