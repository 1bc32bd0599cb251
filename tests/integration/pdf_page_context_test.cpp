// What the page around an image changes about it: the keys an inline image gives twice, and
// the default colour spaces of the page's resources.
#include <gtest/gtest.h>

#include "host/pdf/document.h"
#include "pdf_helpers.h"
#include "tools/neld/runner.h"

namespace neld::testing {
namespace {

using sample::Hex;
using sample::PdfBuilder;

struct Decoded {
    tool::ImageOutcome outcome;
    std::vector<Rgba> pixels;
};

Decoded DecodeFirst(PdfBuilder& b) {
    auto document = host::pdf::Document::Read(b.Bytes(), "case.pdf");
    EXPECT_EQ(document->images().size(), 1U);
    Decoded d{tool::RunImage(*document, SharedFilter(), 0, tool::Depth::Picture), {}};
    EXPECT_TRUE(d.outcome.ok) << d.outcome.reason;
    for (uint32_t y = 0; y < d.outcome.picture.height; ++y) {
        for (uint32_t x = 0; x < d.outcome.picture.width; ++x) {
            d.pixels.push_back(RgbaAt(d.outcome.picture, x, y));
        }
    }
    return d;
}

void SetPageColourSpaces(PdfBuilder& b, const std::string& spaces) {
    auto page = b.pdf().getAllPages().at(0);
    page.getKey("/Resources").replaceKey("/ColorSpace", b.Object(spaces));
}

TEST(InlineImageKeys, TheAbbreviationWinsAndTheConflictIsNoted) {
    PdfBuilder b;
    // /BPC 8 and /CS /G make four gray pixels; the full keys would make 4-bit RGB of them.
    b.Page({}, "q 4 0 0 1 0 0 cm BI /W 4 /H 1 /CS /G /ColorSpace /DeviceRGB /BPC 8 "
               "/BitsPerComponent 4 /Width 2 ID \x10\x80\xc0\xff EI Q\n");
    Decoded d = DecodeFirst(b);
    ASSERT_EQ(d.pixels.size(), 4U);
    const uint8_t want[] = {0x10, 0x80, 0xc0, 0xff};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.pixels[i], (Rgba{want[i], want[i], want[i], 255})) << "pixel " << i;
    }
    for (const char* key : {"/BPC 8 and /BitsPerComponent 4", "/CS /G and /ColorSpace /DeviceRGB",
                            "/W 4 and /Width 2"}) {
        EXPECT_NE(d.outcome.conversions.find(key), std::string::npos) << d.outcome.conversions;
    }
}

TEST(InlineImageKeys, AnImageGivingEachKeyOnceIsLeftAlone) {
    PdfBuilder b;
    b.Page({}, "q BI /W 2 /H 1 /ColorSpace /DeviceGray /BPC 8 ID \x20\x40 EI Q\n");
    Decoded d = DecodeFirst(b);
    ASSERT_EQ(d.pixels.size(), 2U);
    EXPECT_EQ(d.pixels[1], (Rgba{0x40, 0x40, 0x40, 255}));
    EXPECT_EQ(d.outcome.conversions, "");
}

// Inline images whose entries read alike share one dictionary and one summary, yet each is
// prepared with its own data, in any order.
TEST(InlineImageKeys, ImagesWithTheSameEntriesKeepTheirOwnData) {
    PdfBuilder b;
    const std::string entries = "BI /W 2 /H 1 /CS /G /BPC 8 ID ";
    b.Page({}, "q " + entries + "\x10\x20 EI Q q " + entries + "\x30\x40 EI Q q " + entries +
                   "\x50\x60 EI Q\n");
    auto document = host::pdf::Document::Read(b.Bytes(), "case.pdf");
    const auto& images = document->images();
    ASSERT_EQ(images.size(), 3U);
    for (int number : {2, 0, 1}) {
        const auto& s = images[static_cast<size_t>(number)];
        EXPECT_EQ(s.number, number);
        EXPECT_EQ(s.width, 2U);
        EXPECT_EQ(s.colour, "gray");
        auto outcome = tool::RunImage(*document, SharedFilter(), number, tool::Depth::Picture);
        ASSERT_TRUE(outcome.ok) << outcome.reason;
        const uint8_t first = static_cast<uint8_t>(0x10 + 0x20 * number);
        EXPECT_EQ(RgbaAt(outcome.picture, 0, 0), (Rgba{first, first, first, 255})) << number;
        const uint8_t second = static_cast<uint8_t>(first + 0x10);
        EXPECT_EQ(RgbaAt(outcome.picture, 1, 0), (Rgba{second, second, second, 255})) << number;
    }
}

const char kCalGray[] = "[/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2 >>]";
const char kCalRgb[] = "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2 2 2] >>]";

struct DefaultCase {
    const char* name;
    std::string spaces;  // the page's ColorSpace resources
    std::string drawn;   // the image's ColorSpace
    std::string direct;  // the space the default stands for, given to the image itself
    std::string samples; // four pixels
    bool replaced;
};

class DefaultSpaces : public ::testing::TestWithParam<DefaultCase> {};

// An image in a device space that the page replaces decodes as if it named the replacement.
TEST_P(DefaultSpaces, ReplaceTheDeviceSpaceOfAnImage) {
    const auto& c = GetParam();
    auto dict = [](const std::string& cs) {
        return "<< /Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace " + cs + " >>";
    };
    PdfBuilder drawn;
    drawn.Page({drawn.Image(dict(c.drawn), c.samples)});
    SetPageColourSpaces(drawn, c.spaces);
    PdfBuilder direct;
    direct.Page({direct.Image(dict(c.replaced ? c.direct : c.drawn), c.samples)});
    Decoded got = DecodeFirst(drawn);
    Decoded want = DecodeFirst(direct);
    EXPECT_EQ(got.pixels, want.pixels);
    EXPECT_EQ(got.outcome.conversions.find(" drawn in Default") != std::string::npos, c.replaced)
        << got.outcome.conversions;
}

INSTANTIATE_TEST_SUITE_P(
    Resources, DefaultSpaces,
    ::testing::Values(
        DefaultCase{"gray", std::string("<< /DefaultGray ") + kCalGray + " >>", "/DeviceGray",
                    kCalGray, Hex("00 40 80 ff"), true},
        DefaultCase{"rgb_named", std::string("<< /CS0 /DeviceRGB /DefaultRGB ") + kCalRgb + " >>",
                    "/CS0", kCalRgb, Hex("00 40 80 ff 20 20 ff 00 00 ff 80 40"), true},
        DefaultCase{"indexed_base", std::string("<< /DefaultRGB ") + kCalRgb + " >>",
                    "[/Indexed /DeviceRGB 1 <204080ffc000>]",
                    std::string("[/Indexed ") + kCalRgb + " 1 <204080ffc000>]", Hex("00 01 01 00"),
                    true},
        // A default whose components do not match is passed over, as is a space that is not
        // a device space.
        DefaultCase{"mismatched", std::string("<< /DefaultRGB ") + kCalGray + " >>", "/DeviceRGB",
                    "", Hex("00 40 80 ff 20 20 ff 00 00 ff 80 40"), false},
        DefaultCase{"calibrated_image",
                    "<< /DefaultGray [/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 3 >>] >>",
                    kCalGray, "", Hex("00 40 80 ff"), false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DefaultSpaces, ListShowsTheSpaceTheDictionaryNames) {
    PdfBuilder b;
    b.Page({b.Image("<< /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
                    Hex("80"))});
    SetPageColourSpaces(b, std::string("<< /DefaultGray ") + kCalGray + " >>");
    auto document = host::pdf::Document::Read(b.Bytes(), "case.pdf");
    EXPECT_EQ(document->images().at(0).colour, "gray");
}

// An ICCBased space is listed as such, though the host reads it by its device space.
TEST(DefaultSpaces, ListShowsIccForAnIccBasedSpace) {
    PdfBuilder b;
    auto profile = b.Stream("<< /N 3 /Alternate /DeviceRGB >>", "not a profile the host reads");
    auto image = b.Image("<< /Width 1 /Height 1 /BitsPerComponent 8 >>", Hex("102030"));
    image.getDict().replaceKey("/ColorSpace",
                               QPDFObjectHandle::newArray({b.Object("/ICCBased"), profile}));
    b.Page({image});
    auto document = host::pdf::Document::Read(b.Bytes(), "case.pdf");
    EXPECT_EQ(document->images().at(0).colour, "icc");
    Decoded d = DecodeFirst(b);
    ASSERT_EQ(d.pixels.size(), 1U);
    EXPECT_EQ(d.pixels[0], (Rgba{0x10, 0x20, 0x30, 255}));
}

} // namespace
} // namespace neld::testing
