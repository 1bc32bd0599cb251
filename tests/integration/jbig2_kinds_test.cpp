// The kinds of JBIG2 page that other decoders render, from the project's encoder: each decodes
// exactly with `neld decode`, and as a PDF's image, both as a PDF embeds it and with the file
// header that some writers leave in; where jbig2dec is installed, it agrees.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/pdf/document.h"
#include "host/t88/file_reader.h"
#include "host/t88/jbig2_path.h"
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

// A PDF of one page showing the kind's page as its one image; `withHeader` embeds the whole
// file, as some writers do.
std::filesystem::path PdfOf(const Jbig2Kind& k, const std::string& dirName, bool withHeader) {
    const std::vector<uint8_t> data =
        withHeader ? k.file : host::t88::ReadJbig2File(k.file).EmbeddedStream();
    sample::PdfBuilder b;
    b.Page({b.Image("<< /Type /XObject /Subtype /Image /Width " + std::to_string(k.page.width()) +
                        " /Height " + std::to_string(k.page.height()) +
                        " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode >>",
                    std::string(data.begin(), data.end()))});
    return WritePdf(b, FreshDir(dirName), "case.pdf");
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
    if (!k.pathAfterFailure.empty()) {
        EXPECT_NE(r.out.find("(JBIG2 image: " + k.pathAfterFailure), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("warning: the filter failed on its JBIG2 data ("), std::string::npos)
            << r.err;
    }
}

TEST_P(Jbig2KindTest, DecodesInAPdfWithOrWithoutTheFileHeader) {
    const Jbig2Kind& k = GetParam();
    for (const bool withHeader : {false, true}) {
        auto document = host::pdf::Document::Open(PdfOf(k, "kind-pdf-" + k.name, withHeader));
        ASSERT_EQ(document->images().size(), 1U);
        auto r = tool::RunImage(*document, SharedFilter(), 0, tool::Depth::Picture);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(
            Differing(k.page, r.picture.width, r.picture.height,
                      [&](uint32_t x, uint32_t y) { return RgbaAt(r.picture, x, y)[0] == 0; }),
            0u)
            << (withHeader ? "with the file header, " : "") << r.jbig2Paths;
        if (!k.pathAfterFailure.empty()) {
            EXPECT_EQ(r.jbig2Paths.rfind("image: " + k.pathAfterFailure, 0), 0u) << r.jbig2Paths;
            EXPECT_NE(r.warning.find("the filter failed on its JBIG2 data"), std::string::npos)
                << r.warning;
        } else {
            EXPECT_EQ(r.warning, "");
        }
    }
}

// A soft mask that the filter fails on: the host's decoder takes the mask's page over and the
// image comes out whole, transparent where the page is set.
TEST(Jbig2Kinds, AMaskTheFilterFailsOnIsDecodedByTheHost) {
    for (const Jbig2Kind& k : Jbig2Kinds()) {
        if (k.pathAfterFailure.empty()) {
            continue;
        }
        const std::vector<uint8_t> page = host::t88::ReadJbig2File(k.file).EmbeddedStream();
        const std::string size = " /Width " + std::to_string(k.page.width()) + " /Height " +
                                 std::to_string(k.page.height());
        sample::PdfBuilder b;
        auto image = b.Image("<<" + size + " /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                             std::string(std::size_t{k.page.width()} * k.page.height(), '\x80'));
        image.getDict().replaceKey(
            "/SMask", b.Image("<<" + size +
                                  " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
                                  "/JBIG2Decode >>",
                              std::string(page.begin(), page.end())));
        b.Page({image});
        auto document = host::pdf::Document::Open(WritePdf(b, FreshDir("kind-mask"), "case.pdf"));
        auto r = tool::RunImage(*document, SharedFilter(), 0, tool::Depth::Picture);
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.jbig2Paths.rfind("mask: " + k.pathAfterFailure, 0), 0u) << r.jbig2Paths;
        EXPECT_NE(r.warning.find("the filter failed on its JBIG2 data"), std::string::npos);
        EXPECT_EQ(
            Differing(k.page, r.picture.width, r.picture.height,
                      [&](uint32_t x, uint32_t y) { return RgbaAt(r.picture, x, y)[3] == 0; }),
            0u);
    }
}

// A listing decodes no more than the first read: a page the filter takes stays with it even
// where that read delivers no row (an image with a smaller soft mask, say).
TEST(Jbig2Kinds, TheListingKeepsWithTheFilterWhatItTakes) {
    for (const Jbig2Kind& k : Jbig2Kinds()) {
        const std::vector<uint8_t> page = host::t88::ReadJbig2File(k.file).EmbeddedStream();
        if (!k.pathAfterFailure.empty() ||
            host::t88::ChoosePath(page).path != host::t88::Jbig2Path::Filter) {
            continue;
        }
        sample::PdfBuilder b;
        auto image =
            b.Image("<< /Width " + std::to_string(k.page.width()) + " /Height " +
                        std::to_string(k.page.height()) +
                        " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode >>",
                    std::string(page.begin(), page.end()));
        image.getDict().replaceKey(
            "/SMask",
            b.Image("<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                    "\x10\x80\xff\x40"));
        b.Page({image});
        const auto pdf = WritePdf(b, FreshDir("kind-listing-" + k.name), "case.pdf");
        auto list = RunCommand({"list", "--announced", pdf.string()});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_NE(list.out.find("; JBIG2 image: filter"), std::string::npos) << list.out;
    }
}

// Where the host's decoder took a page over from the filter, the listing and the manifest say
// so, and the image counts as written with a warning.
TEST(Jbig2Kinds, TheListingAndTheManifestShowThePathTakenAfterAFailure) {
    for (const Jbig2Kind& k : Jbig2Kinds()) {
        if (k.pathAfterFailure.empty()) {
            continue;
        }
        const auto pdf = PdfOf(k, "kind-list-" + k.name, false);
        auto list = RunCommand({"list", "--announced", pdf.string()});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_NE(list.out.find("; JBIG2 image: " + k.pathAfterFailure), std::string::npos)
            << list.out;

        const auto out = pdf.parent_path() / "out";
        auto extract = RunCommand({"extract", pdf.string(), "-o", out.string()});
        EXPECT_EQ(extract.status, 0) << extract.err;
        std::ifstream manifest(out / "manifest.jsonl");
        std::string line;
        bool found = false;
        while (std::getline(manifest, line)) {
            const auto j = nlohmann::json::parse(line);
            if (j["record"] == "image") {
                found = true;
                EXPECT_EQ(j["status"], "warning") << line;
                EXPECT_NE(j["path"].get<std::string>().find("JBIG2 image: " + k.pathAfterFailure),
                          std::string::npos)
                    << line;
                EXPECT_NE(j["reason"].get<std::string>().find("the filter failed"),
                          std::string::npos)
                    << line;
            }
        }
        EXPECT_TRUE(found) << k.name;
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
