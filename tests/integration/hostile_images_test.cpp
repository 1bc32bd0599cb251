// Small documents that claim huge images: each gives its picture or fails with its reason
// before any decoding, the run goes on to the next image, and no file is left for the one that
// failed. Samples whose predictor qpdf has to complete (no Columns) are decoded whole, and so
// are counted whole against the budget; those of general filters, alone or in chains, are
// decoded as they are read, and count what that holds.
#include <filesystem>

#include <gtest/gtest.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>

#include "pdf_helpers.h"

namespace neld::testing {
namespace {

using sample::Deflate;
using sample::HexText;

struct Progression final : Pl_DCT::CompressConfig {
    void apply(jpeg_compress_struct* c) override { jpeg_simple_progression(c); }
};

// A gray JPEG of `width` x `height` whose frame header then claims `claimed` x `claimed` pixels
// (or `claimedRows` rows): a small file whose decoder would allocate for the claim.
std::string ClaimingJpeg(uint32_t width, uint32_t height, bool progressive, uint16_t claimedRows,
                         uint16_t claimedColumns) {
    Progression progression;
    Pl_Buffer buffer("jpeg");
    Pl_DCT dct("dct", &buffer, width, height, 1, JCS_GRAYSCALE,
               progressive ? &progression : nullptr);
    const std::string samples(size_t{width} * height, '\x60');
    dct.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
    dct.finish();
    auto data = buffer.getBufferSharedPointer();
    std::string jpeg(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    const auto frame = jpeg.find(progressive ? "\xff\xc2" : "\xff\xc0");
    jpeg[frame + 5] = static_cast<char>(claimedRows >> 8);
    jpeg[frame + 6] = static_cast<char>(claimedRows & 0xFF);
    jpeg[frame + 7] = static_cast<char>(claimedColumns >> 8);
    jpeg[frame + 8] = static_cast<char>(claimedColumns & 0xFF);
    return jpeg;
}

struct Hostile {
    const char* name;
    std::string dict;
    std::string data;
    const char* failure; // what stderr says of the image; null when it gives its picture
};

TEST(Hostile, HugeImagesFailWithTheirReasonAndTheRunGoesOn) {
    const std::string gray = "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode";
    const std::string chain =
        "/Filter [/ASCIIHexDecode /FlateDecode] /DecodeParms [null << /Predictor 12 >>]";
    const Hostile cases[] = {
        // Two rows of data for 2^31 - 1 rows of one pixel.
        {"one-by-2^31-gray",
         "<< /Width 1 /Height 2147483647 /ColorSpace /DeviceGray /BitsPerComponent 8 " + chain +
             " >>",
         HexText(Deflate(std::string(2, '\x80'))),
         "image 0: decoding it needs 2148311100 bytes (2.0 GiB, most of it for its 1x2147483647 "
         "samples held decoded), more than the memory budget of 1.0 GiB (--max-memory)"},
        {"26000-square-rgb",
         "<< /Width 26000 /Height 26000 /ColorSpace /DeviceRGB /BitsPerComponent 8 " + chain +
             " >>",
         HexText(Deflate(std::string(26000 * 3, '\x20'))),
         "image 0: decoding it needs 2030383113 bytes (1.9 GiB, most of it for its 26000x26000 "
         "samples held decoded)"},
        // Decoded whole as it is prepared: refused from its dictionary, before that decoding.
        {"100000-square-ccitt",
         "<< /Width 100000 /Height 100000 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
         "/CCITTFaxDecode /DecodeParms << /K -1 /Columns 100000 /Rows 100000 >> >>",
         std::string(8, '\0'),
         "image 0: decoding it needs 1257503111 bytes (1.2 GiB, most of it for its "
         "100000x100000 samples held decoded)"},
        // Rows are decoded as they are read: the 65000 rows the header claims are never made.
        {"jpeg-claiming-65000-rows",
         "<< /Width 1000 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
         "/DCTDecode >>",
         ClaimingJpeg(1000, 100, false, 65000, 1000), nullptr},
        // Progressive data is held whole as coefficients, for what the header claims: refused
        // before any of it is allocated, whether for far more than its dictionary's pixels or,
        // within that, for more than the budget.
        {"progressive-jpeg-claiming-60000-square",
         "<< /Width 100 /Height 100 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
         "/DCTDecode >>",
         ClaimingJpeg(100, 100, true, 60000, 60000),
         "image 0: its progressive JPEG data states 60000x60000 pixels, far more than the "
         "100x100 of its dictionary"},
        {"progressive-jpeg-of-30000-square",
         "<< /Width 30000 /Height 30000 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter "
         "/DCTDecode >>",
         ClaimingJpeg(100, 100, true, 30000, 30000),
         "image 0: decoding it needs 1804048025 bytes (1.7 GiB, most of it for the coefficients "
         "of its 30000x30000 progressive JPEG data)"},
        {"empty-40000-square-soft-mask",
         "<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask << /Type "
         "/XObject /Subtype /Image /Width 40000 /Height 40000 " +
             gray + " /Length 0 >> >>",
         std::string(4, '\x40'), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = FreshDir(std::string("hostile-") + c.name);
        sample::PdfBuilder b;
        b.Page({b.Image(c.dict, c.data),
                b.Image("<< /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                        std::string(1, '\x40'))});
        auto pdf = WritePdf(b, dir, "hostile.pdf");
        auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string(), "-j", "2"});
        EXPECT_TRUE(ReadPng(dir / "out" / "p001-001.png").has_value());
        if (c.failure == nullptr) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(ReadPng(dir / "out" / "p001-000.png").has_value());
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.failure), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out" / "p001-000.png"));
        for (const auto& entry : std::filesystem::directory_iterator(dir / "out")) {
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        }
    }
}

TEST(Hostile, ALargerBudgetLetsAnImageThrough) {
    auto dir = FreshDir("hostile-budget");
    sample::PdfBuilder b;
    b.Page({b.Image("<< /Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                    std::string(64 * 64, '\x40'))});
    auto pdf = WritePdf(b, dir, "budget.pdf");
    auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "small").string(), "-m", "4K"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("more than the memory budget of 4.0 KiB"), std::string::npos) << r.err;
    r = RunCommand({"extract", pdf.string(), "-o", (dir / "large").string(), "-m", "1M"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadPng(dir / "large" / "p001-000.png").has_value());
}

// 12 MiB of RGB samples: decoded as they are read, behind Flate alone or a chain, they fit a
// budget of 4 MiB; decoded whole, as a predictor without Columns has them, they do not.
TEST(Hostile, SamplesInflatedAsTheyAreReadCountWhatTheyHold) {
    constexpr int kSide = 2048;
    std::string rows;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide * 3; ++x) {
            rows += static_cast<char>((x * 7 + y * 13) & 0xFF);
        }
    }
    const std::string dict = "<< /Width 2048 /Height 2048 /ColorSpace /DeviceRGB "
                             "/BitsPerComponent 8 ";
    auto dir = FreshDir("hostile-inflated");
    sample::PdfBuilder b;
    std::string predicted;
    for (int y = 0; y < kSide; ++y) {
        predicted += '\0';
        predicted += rows.substr(static_cast<size_t>(y) * kSide * 3, kSide * 3);
    }
    b.Page({b.Image(dict + "/Filter /FlateDecode >>", Deflate(rows)),
            b.Image(dict + "/Filter [/ASCIIHexDecode /FlateDecode] >>", HexText(Deflate(rows))),
            b.Image(dict + "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Colors 3 >> >>",
                    Deflate(predicted))});
    auto pdf = WritePdf(b, dir, "inflated.pdf");
    auto r = RunCommand({"extract", pdf.string(), "-o", (dir / "out").string(), "-m", "4M"});
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* name : {"p001-000.png", "p001-001.png"}) {
        auto png = ReadPng(dir / "out" / name);
        ASSERT_TRUE(png.has_value()) << name << r.err;
        EXPECT_EQ(png->at(5, 9), (Rgba{(15 * 7 + 9 * 13) & 0xFF, (16 * 7 + 9 * 13) & 0xFF,
                                       (17 * 7 + 9 * 13) & 0xFF, 255}));
    }
    EXPECT_NE(r.err.find("image 2: decoding it needs 13525059 bytes (12.9 MiB, most of it for its "
                         "2048x2048 samples held decoded)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out" / "p001-002.png"));
}

} // namespace
} // namespace neld::testing
