// The neld command on documents with failures in them: each failure is named with its page,
// image number and reason, and the other images still come out; data that ends early gives
// the rows that came, with a warning.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "host/pdf/testing/fax_fixtures.h"
#include "pdf_helpers.h"

namespace neld::testing {
namespace {

using sample::Hex;

std::string GrayDict(uint32_t w, uint32_t h, const std::string& rest = "") {
    return "<< /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /ColorSpace /DeviceGray /BitsPerComponent 8 " + rest + " >>";
}

std::filesystem::path ThreeImages(const std::filesystem::path& dir) {
    sample::PdfBuilder b;
    auto good = b.Image(GrayDict(2, 2), Hex("00 40 80 c0"));
    auto unsupported = b.Image(GrayDict(2, 2, "/Filter /FooDecode"), Hex("00 40 80 c0"));
    auto truncated = b.Image(GrayDict(2, 10), Hex("00 40 80 c0 ff ff"));
    b.Page({good, unsupported});
    b.Page({truncated});
    return WritePdf(b, dir, "three.pdf");
}

TEST(Extract, FailuresAreNamedAndTheRestComesOut) {
    auto dir = FreshDir("extract-failures");
    auto pdf = ThreeImages(dir);
    for (const char* jobs : {"1", "3"}) {
        auto out = dir / (std::string("out") + jobs);
        auto r = RunCommand({"extract", pdf.string(), "-o", out.string(), "--jobs", jobs});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("page 1, image 1: the filter FooDecode is not supported"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("page 2, image 2: warning: the image data ended after 3 of 10 rows; "
                             "the missing rows are zero"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("2 of 3 images"), std::string::npos) << r.out;
        auto png = ReadPng(out / "p001-000.png");
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(png->at(1, 1), (Rgba{0xc0, 0xc0, 0xc0, 255}));
        EXPECT_FALSE(std::filesystem::exists(out / "p001-001.png"));
        auto partial = ReadPng(out / "p002-002.png");
        ASSERT_TRUE(partial.has_value());
        ASSERT_EQ(partial->height, 10U);
        EXPECT_EQ(partial->at(0, 2), (Rgba{0xff, 0xff, 0xff, 255}));
        EXPECT_EQ(partial->at(1, 3), (Rgba{0, 0, 0, 255}));
        EXPECT_EQ(partial->at(1, 9), (Rgba{0, 0, 0, 255}));
    }
}

// Found by fuzzing: a JBIG2 image of Height 0 whose page, standing in for it, is 96 x 1.6
// billion. It is refused as too large at once; the filter once delivered rows until the host's
// memory ran out, which ended the tool.
TEST(Extract, AJbig2PageTooLargeToStandInForAMissingHeightIsRefused) {
    const auto pdf = std::filesystem::path(NELD_SOURCE_DIR) / "fuzz" / "regressions" / "fuzz_pdf" /
                     "jbig2-page-standing-in-for-height-0.pdf";
    auto out = FreshDir("extract-jbig2-height-0");
    auto r = RunCommand({"extract", pdf.string(), "-o", out.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("page 4, image 0: the image is too large"), std::string::npos) << r.err;
}

TEST(Extract, FlateDataDamagedPartWayGivesTheRowsBeforeTheDamage) {
    auto dir = FreshDir("extract-damaged-flate");
    sample::PdfBuilder b;
    // A zlib header, a stored block of two rows, then a block of the reserved type.
    b.Page({b.Image(GrayDict(2, 4, "/Filter /FlateDecode"),
                    Hex("78 01 00 04 00 fb ff 10 20 30 40 06"))});
    auto pdf = WritePdf(b, dir, "damaged-flate.pdf");
    auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the image data ended after 2 of 4 rows"), std::string::npos)
        << r.err;
    auto png = ReadPng(dir / "out" / "p001-000.png");
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->at(1, 1), (Rgba{0x40, 0x40, 0x40, 255}));
    EXPECT_EQ(png->at(0, 3), (Rgba{0, 0, 0, 255}));
    r = RunCommand({"list", pdf.string(), "--announced"});
    EXPECT_NE(r.out.find("its Flate data is damaged after 4 decoded bytes"), std::string::npos)
        << r.out;
}

// Group 3 data with 2-D rows cut part way: the rows before the cut come out as coded.
TEST(Extract, CcittDataCutShortGivesTheRowsBeforeTheCut) {
    auto dir = FreshDir("extract-ccitt-cut");
    const auto picture = testing::StrokePicture(61, 40);
    auto coded = testing::EncodeFax(picture, {.coding = testing::FaxCoding::Group3TwoD});
    coded.resize(coded.size() / 2);
    sample::PdfBuilder b;
    b.Page({b.Image("<< /Width 61 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                    "/Filter /CCITTFaxDecode /DecodeParms << /K 4 /Columns 61 >> >>",
                    std::string(coded.begin(), coded.end()))});
    auto pdf = WritePdf(b, dir, "ccitt-cut.pdf");
    auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    auto at = r.err.find("warning: the image data ended after ");
    ASSERT_NE(at, std::string::npos) << r.err;
    auto rows = static_cast<uint32_t>(std::stoul(r.err.substr(at + 36)));
    EXPECT_GT(rows, 5U);
    EXPECT_LT(rows, 40U);
    auto png = ReadPng(dir / "out" / "p001-000.png");
    ASSERT_TRUE(png.has_value());
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < 61; ++x) {
            uint8_t v = picture.Black(x, y) ? 0 : 255;
            ASSERT_EQ(png->at(x, y), (Rgba{v, v, v, 255})) << x << ", " << y;
        }
    }
    r = RunCommand({"list", pdf.string(), "--announced"});
    EXPECT_NE(r.out.find("its data is damaged in CCITT row " + std::to_string(rows + 1)),
              std::string::npos)
        << r.out;
}

TEST(Extract, PageRangeChoosesImages) {
    auto dir = FreshDir("extract-pages");
    auto pdf = ThreeImages(dir);
    auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string(), "--pages", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("page 2"), std::string::npos) << r.err;
    r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string(), "-f", "2", "-l", "2"});
    // Page 2's one image is short of data: written, with a warning.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("page 1"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("1 of 1 images"), std::string::npos) << r.out;
}

TEST(Extract, DamagedCrossReferenceIsRepaired) {
    auto dir = FreshDir("extract-damaged");
    sample::PdfBuilder b;
    b.Page({b.Image(GrayDict(2, 1), Hex("10 20"))});
    auto pdf = WritePdf(b, dir, "damaged.pdf");
    std::string bytes(std::filesystem::file_size(pdf), '\0');
    {
        std::ifstream in(pdf, std::ios::binary);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto at = bytes.rfind("startxref");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at + 10, 3, "999");
    std::ofstream(pdf, std::ios::binary) << bytes;
    auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadPng(dir / "out" / "p001-000.png").has_value());
}

// Without a readable page tree the file's images still come out, as page 0, with a warning;
// a file with neither pages nor images is a failure, not an empty success.
TEST(Extract, AFileWithoutPagesGivesItsImagesOrFails) {
    auto dir = FreshDir("extract-no-pages");
    for (bool withImage : {true, false}) {
        SCOPED_TRACE(withImage ? "with an image" : "without images");
        sample::PdfBuilder b;
        b.Page(withImage ? std::vector{b.Image(GrayDict(2, 1), Hex("10 20"))}
                         : std::vector<QPDFObjectHandle>{});
        auto root = b.pdf().getRoot();
        root.replaceKey("/Unlisted", root.getKey("/Pages").getKey("/Kids"));
        root.removeKey("/Pages");
        const std::string name = withImage ? "images" : "empty";
        auto pdf = WritePdf(b, dir, name + ".pdf");
        for (auto args :
             {std::vector<std::string>{"list", pdf.string()},
              std::vector<std::string>{"extract", pdf.string(), "-o", (dir / name).string()}}) {
            auto r = RunCommand(args);
            EXPECT_NE(r.err.find("it has no pages"), std::string::npos) << args[0] << r.err;
            EXPECT_EQ(r.status, withImage ? 0 : 1) << args[0] << r.err;
        }
        EXPECT_EQ(ReadPng(dir / name / "p000-000.png").has_value(), withImage);
    }
}

TEST(Extract, UnusableArgumentsAndUnreadableFilesGiveTwo) {
    auto dir = FreshDir("extract-args");
    std::ofstream(dir / "not.pdf") << "this is no PDF at all";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"extract", (dir / "not.pdf").string(), "-o", (dir / "out").string()}, "cannot read"},
        {{"extract", (dir / "missing.pdf").string(), "-o", (dir / "out").string()}, "cannot read"},
        {{"extract", (dir / "not.pdf").string()}, "output folder"},
        {{"extract", "a.pdf", "-o", "x", "--jobs", "many"}, "--jobs wants a number"},
        {{"extract", "a.pdf", "-o", "x", "-z", "10"}, "-z wants a level from 0 to 9"},
        {{"extract", "a.pdf", "-o", "x", "--compression", "-1"}, "--compression wants a number"},
        {{"list"}, "wants one PDF file"},
        {{"frobnicate"}, "unknown command"},
        {{"list", "a.pdf", "--pages", "5-2"}, "last page comes before"},
        {{"decode", (dir / "not.pdf").string(), (dir / "x.png").string()},
         "neither a JBIG2 file nor JPEG 2000"},
    };
    for (const auto& c : cases) {
        auto r = RunCommand(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST(List, OneLinePerImageWithTheAnnouncement) {
    auto dir = FreshDir("list");
    auto pdf = ThreeImages(dir);
    auto r = RunCommand({"list", pdf.string(), "--announced"});
    EXPECT_EQ(r.status, 1); // the unsupported filter cannot be set up
    EXPECT_NE(r.out.find("gray 8-bit 2x2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("failed: the filter FooDecode is not supported"), std::string::npos)
        << r.out;
    // Header, rule and three images.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5);
}

// By default the listing is the dictionaries' alone: nothing is set up, so an image the filter
// cannot take is listed like any other, and the status is 0.
TEST(List, WithoutTheAnnouncementListsTheDictionariesAndSetsNothingUp) {
    auto dir = FreshDir("list-default");
    auto pdf = ThreeImages(dir);
    auto r = RunCommand({"list", pdf.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("announced"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5);
    EXPECT_NE(r.out.find("   1     0  image        2      2 gray       1   8  image  -"),
              std::string::npos)
        << r.out;
}

} // namespace
} // namespace neld::testing
