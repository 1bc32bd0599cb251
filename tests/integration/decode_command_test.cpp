// `neld decode` on standalone files: a JBIG2 file from the project's encoder and JPEG 2000
// files from OpenJPEG, raw codestream and JP2.
#include <fstream>

#include <gtest/gtest.h>

#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/t88/encoder.h"
#include "pdf_helpers.h"

namespace neld::testing {
namespace {

std::filesystem::path WriteBytes(const std::filesystem::path& path,
                                 const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(Decode, Jbig2FileToPng) {
    host::t88::Bitmap page(20, 10);
    for (uint32_t y = 0; y < 10; ++y) {
        for (uint32_t x = 0; x < 20; ++x) {
            page.Set(x, y, (x + y) % 3 == 0 ? 1 : 0);
        }
    }
    auto dir = FreshDir("decode-jbig2");
    auto file = WriteBytes(dir / "page.jb2", host::t88::Jbig2FileOfPage(page));
    auto r = RunCommand({"decode", file.string(), (dir / "page.png").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto png = ReadPng(dir / "page.png");
    ASSERT_TRUE(png.has_value());
    ASSERT_EQ(png->width, 20U);
    ASSERT_EQ(png->height, 10U);
    for (uint32_t y = 0; y < 10; ++y) {
        for (uint32_t x = 0; x < 20; ++x) {
            uint8_t v = (x + y) % 3 == 0 ? 0 : 255;
            ASSERT_EQ(png->at(x, y), (Rgba{v, v, v, 255})) << x << ", " << y;
        }
    }
}

TEST(Decode, JpegTwoThousandFilesToPng) {
    for (auto container : {Container::Codestream, Container::Jp2}) {
        auto fixture = MakeJpeg2000(MakeSpec(11, 6, 3, 8, container, EnumSrgb));
        auto reference = DecodeReference(fixture.bytes);
        auto dir = FreshDir(container == Container::Jp2 ? "decode-jp2" : "decode-j2k");
        auto file = WriteBytes(dir / "image.jpx", fixture.bytes);
        auto r = RunCommand({"decode", file.string(), (dir / "image.png").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        auto png = ReadPng(dir / "image.png");
        ASSERT_TRUE(png.has_value());
        for (uint32_t y = 0; y < 6; ++y) {
            for (uint32_t x = 0; x < 11; ++x) {
                auto p = png->at(x, y);
                for (size_t c = 0; c < 3; ++c) {
                    const auto& comp = reference.components[c];
                    ASSERT_EQ(p[c], comp.samples[y * comp.width + x]) << x << ", " << y;
                }
            }
        }
    }
}

} // namespace
} // namespace neld::testing
