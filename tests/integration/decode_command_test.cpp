// `neld decode` on standalone files: a JBIG2 file from the project's encoder and JPEG 2000
// files from OpenJPEG, raw codestream and JP2.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/image/standalone.h"
#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/loader/loader.h"
#include "host/t88/encoder.h"
#include "pdf_helpers.h"

namespace neld::testing {
namespace {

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

// A JBIG2 file whose data cannot be decoded is a failed image (1), not an unusable file (2).
TEST(Decode, Jbig2DataThatCannotBeDecodedGivesOne) {
    std::vector<uint8_t> bytes = host::t88::Jbig2FileOfPage(host::t88::Bitmap(20, 10));
    bytes.resize(bytes.size() - 30); // into the region's data
    auto dir = FreshDir("decode-jbig2-broken");
    auto file = WriteBytes(dir / "page.jb2", bytes);
    auto r = RunCommand({"decode", file.string(), (dir / "page.png").string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("JBIG2"), std::string::npos) << r.err;
}

// `neld decode` of the fixture's bytes, read back; none when it fails.
std::optional<RgbaImage> DecodeFixture(const Jpeg2000Fixture& fixture, const std::string& name) {
    auto dir = FreshDir("decode-" + name);
    auto file = WriteBytes(dir / "image.jpx", fixture.bytes);
    auto r = RunCommand({"decode", file.string(), (dir / "image.png").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadPng(dir / "image.png");
}

TEST(Decode, JpegTwoThousandFilesToPng) {
    for (auto container : {Container::Codestream, Container::Jp2}) {
        auto fixture = MakeJpeg2000(MakeRecipe(11, 6, 3, 8, container, EnumSrgb));
        auto reference = DecodeReference(fixture.bytes);
        auto png = DecodeFixture(fixture, container == Container::Jp2 ? "jp2" : "j2k");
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

// JPEG 2000 data stays in its file and is read as the rows are decoded: the rows are those of
// the data held in memory, and a file cut short meanwhile fails the image with the reason.
TEST(Decode, JpegTwoThousandDataIsReadFromItsFileAsItIsDecoded) {
    auto recipe = MakeRecipe(64, 64, 1, 8, Container::Jp2, EnumGreyscale);
    recipe.tileSize = 16; // decoded a row of tiles at a time, as the rows are read
    const auto fixture = MakeJpeg2000(recipe);
    auto dir = FreshDir("decode-from-file");
    auto file = WriteBytes(dir / "image.jp2", fixture.bytes);
    const host::Filter filter;
    auto prepared = host::PrepareStandaloneFile(file.string());
    ASSERT_NE(prepared, nullptr);
    const host::DecodedImage fromFile = filter.DecodeImage(prepared->io());
    const host::DecodedImage held =
        filter.DecodeImage(host::PrepareStandalone(fixture.bytes)->io());
    ASSERT_TRUE(fromFile.ok());
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(fromFile.pixels, held.pixels);

    prepared = host::PrepareStandaloneFile(file.string());
    ASSERT_NE(prepared, nullptr);
    std::filesystem::resize_file(file, fixture.bytes.size() / 2);
    const host::DecodedImage cut = filter.DecodeImage(prepared->io());
    EXPECT_FALSE(cut.ok() && cut.errors.empty());
    EXPECT_EQ(prepared->dataFailure(), "its data cannot be read: the file ends inside it");

    EXPECT_EQ(host::PrepareStandaloneFile((dir / "missing.jp2").string()), nullptr);
    EXPECT_EQ(host::PrepareStandaloneFile(dir.string()), nullptr);
}

// A raw codestream names no colour space: like the field's decoders, neld reads one component
// as gray, two as gray and opacity, three as RGB and four as RGB and opacity. A JP2 file without
// channel definitions has its components past the colour space's read as opacity too.
TEST(Decode, ComponentsWithoutChannelDefinitionsAreReadAsColourThenOpacity) {
    struct Case {
        Jpeg2000Recipe recipe;
        uint32_t colours;
        bool hasOpacity;
    };
    auto raw = [](uint32_t components) {
        return MakeRecipe(11, 6, components, 8, Container::Codestream, 0);
    };
    const Case cases[] = {
        {raw(1), 1, false},
        {raw(2), 1, true},
        {raw(3), 3, false},
        {raw(4), 3, true},
        {MakeRecipe(11, 6, 4, 8, Container::Jp2, EnumSrgb), 3, true},
        {MakeRecipe(11, 6, 2, 8, Container::Jp2, EnumGreyscale), 1, true},
    };
    for (const Case& c : cases) {
        const uint32_t components = c.recipe.components;
        const std::string name = std::to_string(components) +
                                 (c.recipe.container == Container::Jp2 ? "-jp2" : "-codestream");
        SCOPED_TRACE(name);
        auto fixture = MakeJpeg2000(c.recipe);
        auto png = DecodeFixture(fixture, "components-" + name);
        ASSERT_TRUE(png.has_value());
        for (uint32_t y = 0; y < 6; ++y) {
            for (uint32_t x = 0; x < 11; ++x) {
                auto sample = [&](uint32_t k) {
                    return static_cast<uint8_t>(fixture.components[k].samples[y * 11 + x]);
                };
                const uint32_t g = c.colours == 3 ? 1 : 0, b = c.colours == 3 ? 2 : 0;
                const Rgba want{sample(0), sample(g), sample(b),
                                c.hasOpacity ? sample(components - 1) : uint8_t{255}};
                ASSERT_EQ(png->at(x, y), want) << x << ", " << y;
            }
        }
    }
}

// Files whose colour the project's code decides (a colour box that cannot be used, chroma
// subsampled without colour information, an embedded profile), decoded by `neld decode` and by
// OpenJPEG's own tool: the pictures agree, alpha included, within what the tools' rounding differs
// by.
TEST(Decode, FilesAsOpenJpegsOwnToolRendersThem) {
    const std::filesystem::path peer = "/usr/bin/opj_decompress";
    if (!std::filesystem::exists(peer)) {
        GTEST_SKIP() << "no " << peer << " (Debian's libopenjp2-tools)";
    }
    auto recipe = [](uint32_t components, uint32_t precision, Container container) {
        return MakeRecipe(13, 7, components, precision, container, EnumSrgb);
    };
    struct Case {
        const char* name;
        Jpeg2000Recipe recipe;
        int tolerance;
    };
    std::vector<Case> cases;
    {
        Jpeg2000Recipe r = recipe(4, 8, Container::Jp2);
        r.icc = {0x12, 0x34}; // a restricted profile of two bytes
        cases.push_back({"restricted-profile-rgba", r, 0});
        r = recipe(2, 8, Container::Jp2);
        r.colourMethod = 4;
        cases.push_back({"method-4-gray-alpha", r, 0});
        r = recipe(3, 10, Container::Codestream);
        r.dx = {1, 2, 2};
        r.dy = {1, 1, 1};
        cases.push_back({"ycbcr-422-10-bit", r, 1});
        // An embedded profile is applied, at 8 bits or at 16, opacity kept.
        r = recipe(3, 8, Container::Jp2);
        r.icc = WideRgbProfile();
        cases.push_back({"wide-rgb-profile", r, 1});
        r = WithOpacity(recipe(4, 16, Container::Jp2));
        r.icc = WideRgbProfile();
        cases.push_back({"wide-rgb-profile-16-bit-alpha", r, 1});
        r = recipe(1, 8, Container::Jp2);
        r.icc = GrayProfile();
        cases.push_back({"gray-profile", r, 1});
        // Opacity that channel definitions name or that follows the colour space's channels, in
        // files of five components; the two tools' CMYK conversions differ by 1.
        r = WithOpacity(MakeRecipe(13, 7, 5, 8, Container::Jp2, EnumCmyk));
        cases.push_back({"cmyk-and-opacity", r, 1});
        r = MakeRecipe(13, 7, 5, 8, Container::Jp2, EnumCmyk);
        cases.push_back({"cmyk-and-a-fifth-without-channel-definitions", r, 1});
        r = recipe(5, 8, Container::Jp2);
        r.channels = {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}, {4, 0xFFFF, 0}};
        cases.push_back({"rgb-opacity-and-unspecified", r, 0});
        r = recipe(5, 8, Container::Jp2);
        cases.push_back({"rgb-and-two-without-channel-definitions", r, 0});
        r = recipe(4, 8, Container::Jp2);
        r.channels = {{0, 1, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}};
        cases.push_back({"opacity-first", r, 0});
        // The conversion to sRGB keeps the opacity.
        r = WithOpacity(MakeRecipe(13, 7, 4, 8, Container::Jp2, EnumSycc));
        cases.push_back({"sycc-and-opacity", r, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = FreshDir(std::string("peer-") + c.name);
        auto file = WriteBytes(dir / (c.recipe.container == Container::Jp2 ? "in.jp2" : "in.j2k"),
                               MakeJpeg2000(c.recipe).bytes);
        const auto theirs = dir / "opj.png";
        const std::string command = peer.string() + " -i " + file.string() + " -o " +
                                    theirs.string() + " > " + (dir / "opj.log").string() + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        auto r = RunCommand({"decode", file.string(), (dir / "neld.png").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        auto ours = ReadPng(dir / "neld.png");
        auto want = ReadPng(theirs);
        ASSERT_TRUE(ours && want);
        ASSERT_EQ(ours->width, want->width);
        ASSERT_EQ(ours->height, want->height);
        for (uint32_t y = 0; y < want->height; ++y) {
            for (uint32_t x = 0; x < want->width; ++x) {
                for (size_t k = 0; k < 4; ++k) {
                    ASSERT_NEAR(ours->at(x, y)[k], want->at(x, y)[k], c.tolerance)
                        << x << ", " << y << " channel " << k;
                }
            }
        }
    }
}

// What the channel definitions say, where OpenJPEG's own tool does not render it: it takes the
// fourth component as alpha whatever it is, keeps premultiplied colour as it is and reads three
// gray channels as RGB. A picture holds the opacity that the box names, colour divided by
// premultiplied opacity, and no channel of unspecified use.
TEST(Decode, ChannelDefinitionsChooseTheOpacity) {
    struct Case {
        const char* name;
        uint32_t components, space;
        std::vector<ChannelDefinition> channels;
        int opacity; // encoded component, -1 for none
        bool premultiplied;
    };
    const Case cases[] = {
        {"unspecified-then-opacity",
         5,
         EnumSrgb,
         {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0xFFFF, 0}, {4, 1, 0}},
         4,
         false},
        {"unspecified-is-no-opacity",
         4,
         EnumSrgb,
         {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0xFFFF, 0}},
         -1,
         false},
        {"gray-opacity-and-unspecified",
         3,
         EnumGreyscale,
         {{0, 0, 1}, {1, 1, 0}, {2, 0xFFFF, 0}},
         1,
         false},
        {"premultiplied", 4, EnumSrgb, {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 2, 0}}, 3, true},
        {"cmyk-premultiplied",
         5,
         EnumCmyk,
         {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 4}, {4, 2, 0}},
         4,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Jpeg2000Recipe recipe = MakeRecipe(11, 6, c.components, 8, Container::Jp2, c.space);
        recipe.channels = c.channels;
        recipe.premultipliedBy = c.premultiplied ? c.opacity : -1;
        const Jpeg2000Fixture fixture = MakeJpeg2000(recipe);
        auto png = DecodeFixture(fixture, std::string("channels-") + c.name);
        ASSERT_TRUE(png.has_value());
        for (uint32_t y = 0; y < 6; ++y) {
            for (uint32_t x = 0; x < 11; ++x) {
                const auto at = [&](uint32_t k) {
                    return fixture.components[k].samples[y * 11 + x];
                };
                const int alpha = c.opacity >= 0 ? at(static_cast<uint32_t>(c.opacity)) : 255;
                // Straight colour from premultiplied, rounded to nearest.
                const auto straight = [&](uint32_t k) {
                    if (!c.premultiplied) {
                        return at(k);
                    }
                    return alpha == 0 ? 0 : std::min(255, (at(k) * 255 + alpha / 2) / alpha);
                };
                const Rgba got = png->at(x, y);
                EXPECT_EQ(got[3], alpha) << x << ", " << y;
                if (c.space == EnumCmyk) {
                    continue; // the colour goes through the CMYK conversion, pinned elsewhere
                }
                const uint32_t g = c.space == EnumSrgb ? 1 : 0, b = c.space == EnumSrgb ? 2 : 0;
                ASSERT_EQ(
                    got, (Rgba{static_cast<uint8_t>(straight(0)), static_cast<uint8_t>(straight(g)),
                               static_cast<uint8_t>(straight(b)), static_cast<uint8_t>(alpha)}))
                    << x << ", " << y;
            }
        }
    }
}

} // namespace
} // namespace neld::testing
