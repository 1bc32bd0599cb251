// The kinds of JBIG2 page that other decoders render, from the project's encoder: each decodes
// exactly with `neld decode`, and as a PDF's image, both as a PDF embeds it and with the file
// header that some writers leave in; where jbig2dec is installed, it agrees.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "host/pdf/document.h"
#include "host/t88/file_reader.h"
#include "pdf_helpers.h"
#include "support/jbig2_kinds.h"
#include "tools/neld/runner.h"

namespace neld::testing {
namespace {

// Pixels where a picture's black and the page's set pixels part.
uint64_t Differing(const host::t88::Bitmap& page, uint32_t width, uint32_t height,
                   const std::function<bool(uint32_t, uint32_t)>& black) {
    EXPECT_EQ(width, page.width());
    EXPECT_EQ(height, page.height());
    uint64_t differing = 0;
    for (uint32_t y = 0; y < std::min(height, page.height()); ++y) {
        for (uint32_t x = 0; x < std::min(width, page.width()); ++x) {
            differing += black(x, y) != (page.Get(x, y) != 0) ? 1 : 0;
        }
    }
    return differing;
}

class Jbig2KindTest : public ::testing::TestWithParam<Jbig2Kind> {};

TEST_P(Jbig2KindTest, DecodesStandalone) {
    const Jbig2Kind& k = GetParam();
    auto dir = FreshDir("kind-" + k.name);
    auto file = WriteBytes(dir / "page.jb2", k.file);
    auto r = RunCommand({"decode", file.string(), (dir / "page.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto png = ReadPng(dir / "page.png");
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(Differing(k.page, png->width, png->height,
                        [&](uint32_t x, uint32_t y) { return png->at(x, y)[0] == 0; }),
              0u);
}

TEST_P(Jbig2KindTest, DecodesInAPdfWithOrWithoutTheFileHeader) {
    const Jbig2Kind& k = GetParam();
    const std::vector<uint8_t> embedded = host::t88::ReadJbig2File(k.file).EmbeddedStream();
    for (const auto* data : {&embedded, &k.file}) {
        sample::PdfBuilder b;
        b.Page(
            {b.Image("<< /Type /XObject /Subtype /Image /Width " + std::to_string(k.page.width()) +
                         " /Height " + std::to_string(k.page.height()) +
                         " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode >>",
                     std::string(data->begin(), data->end()))});
        auto dir = FreshDir("kind-pdf-" + k.name);
        auto document = host::pdf::Document::Open(WritePdf(b, dir, "case.pdf").string());
        ASSERT_EQ(document->images().size(), 1U);
        auto r = tool::RunImage(*document, SharedFilter(), 0, tool::Depth::Picture);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(
            Differing(k.page, r.picture.width, r.picture.height,
                      [&](uint32_t x, uint32_t y) { return RgbaAt(r.picture, x, y)[0] == 0; }),
            0u)
            << (data == &k.file ? "with the file header, " : "") << r.jbig2Paths;
    }
}

// The peer's reading of the same file, as a PBM (a set bit is black). It ends a page of
// unknown height at its last region rather than its last stripe: the rows it leaves off must
// be white.
TEST_P(Jbig2KindTest, Jbig2decAgrees) {
    if (std::system("command -v jbig2dec >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "jbig2dec is not installed";
    }
    const Jbig2Kind& k = GetParam();
    if (!k.peerDiffers.empty()) {
        GTEST_SKIP() << k.peerDiffers;
    }
    auto dir = FreshDir("kind-peer-" + k.name);
    auto file = WriteBytes(dir / "page.jb2", k.file);
    const auto pbm = dir / "page.pbm";
    const std::string command =
        "jbig2dec -t pbm -o '" + pbm.string() + "' '" + file.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(pbm, std::ios::binary);
    std::string magic;
    uint32_t width = 0;
    uint32_t height = 0;
    in >> magic >> width >> height;
    in.get();
    ASSERT_EQ(magic, "P4");
    const uint32_t stride = (width + 7) / 8;
    std::vector<uint8_t> rows(std::size_t{stride} * height);
    in.read(reinterpret_cast<char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
    ASSERT_EQ(width, k.page.width());
    ASSERT_LE(height, k.page.height());
    host::t88::Bitmap page(k.page.width(), k.page.height());
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            page.Set(x, y, (rows[std::size_t{y} * stride + x / 8] >> (7 - x % 8)) & 1);
        }
    }
    EXPECT_EQ(Differing(k.page, page.width(), page.height(),
                        [&](uint32_t x, uint32_t y) { return page.Get(x, y) != 0; }),
              0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Jbig2KindTest, ::testing::ValuesIn(Jbig2Kinds()),
                         [](const auto& p) { return p.param.name; });

} // namespace
} // namespace neld::testing
