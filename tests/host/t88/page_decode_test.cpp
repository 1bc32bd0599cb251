// Every file of the shared JBIG2 test data decodes to the reference page.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/t88/file_reader.h"
#include "host/t88/page_composer.h"
#include "host/t88/t88_test_support.h"

namespace neld::host::t88::testing {
namespace {

std::vector<std::string> TestFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TestDataPath(""))) {
        if (entry.path().extension() == ".jbig2") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class PageDecodeTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PageDecodeTest, DecodesToTheReferencePage) {
    const Bitmap expected = ReadPbm(TestDataPath("bitmap.pbm"));
    const Jbig2File file = ReadJbig2File(ReadFile(TestDataPath(GetParam())));
    const Bitmap page = ComposePage(file);
    ASSERT_EQ(page.width(), expected.width());
    ASSERT_EQ(page.height(), expected.height());
    EXPECT_EQ(DifferingPixels(page, expected), 0u);
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, PageDecodeTest, ::testing::ValuesIn(TestFiles()),
                         [](const auto& p) {
                             std::string name = p.param.substr(0, p.param.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace neld::host::t88::testing
