// A black-box comparison with poppler's pdfimages, where it is installed: images that it
// delivers in the same colour space (gray, RGB, indexed as RGB) must have the same pixels, and
// its separate SMask images must equal our alpha.
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "pdf_helpers.h"
#include "tools/sample/sample_images.h"

namespace neld::testing {
namespace {

bool HavePdfimages() {
    return std::system("pdfimages -v >/dev/null 2>&1") == 0;
}

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

struct ListedImage {
    int page = 0;
    std::string type;
    std::string colour;
};

// The rows of `pdfimages -list`, in its numbering.
std::vector<ListedImage> PdfimagesList(const std::filesystem::path& pdf) {
    std::istringstream lines(Capture("pdfimages -list '" + pdf.string() + "' 2>/dev/null"));
    std::vector<ListedImage> rows;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ListedImage row;
        int number = 0;
        uint32_t width = 0, height = 0;
        if (fields >> row.page >> number >> row.type >> width >> height >> row.colour) {
            rows.push_back(row);
        }
    }
    return rows;
}

void CompareWithPdfimages(const std::filesystem::path& pdf, const std::string& name) {
    auto dir = FreshDir(name);
    auto ours = dir / "neld";
    auto r = RunCommand({"extract", pdf.string(), "-o", ours.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::system(("pdfimages -png '" + pdf.string() + "' '" + (dir / "pi").string() +
                           "' >/dev/null 2>&1")
                              .c_str()),
              0);
    auto rows = PdfimagesList(pdf);
    int ourNumber = -1;
    std::optional<RgbaImage> last;
    int compared = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        char theirs[32], mine[32];
        std::snprintf(theirs, sizeof theirs, "pi-%03zu.png", i);
        auto reference = ReadPng(dir / theirs);
        ASSERT_TRUE(reference.has_value()) << theirs;
        if (rows[i].type == "smask" && last) {
            for (uint32_t y = 0; y < last->height; ++y) {
                for (uint32_t x = 0; x < last->width; ++x) {
                    ASSERT_EQ(last->at(x, y)[3], reference->at(x, y)[0])
                        << "alpha of our image " << ourNumber << " at " << x << ", " << y;
                }
            }
            ++compared;
            continue;
        }
        if (rows[i].type != "image" && rows[i].type != "stencil") {
            continue;
        }
        ++ourNumber;
        std::snprintf(mine, sizeof mine, "p%03d-%03d.png", rows[i].page, ourNumber);
        last = ReadPng(ours / mine);
        ASSERT_TRUE(last.has_value()) << mine;
        if (rows[i].colour != "rgb" && rows[i].colour != "gray" && rows[i].colour != "index") {
            continue;
        }
        ASSERT_EQ(last->width, reference->width);
        ASSERT_EQ(last->height, reference->height);
        for (uint32_t y = 0; y < last->height; ++y) {
            for (uint32_t x = 0; x < last->width; ++x) {
                auto a = last->at(x, y);
                auto b = reference->at(x, y);
                ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2])
                    << mine << " differs from " << theirs << " at " << x << ", " << y << ": "
                    << int{a[0]} << "," << int{a[1]} << "," << int{a[2]} << " against " << int{b[0]}
                    << "," << int{b[1]} << "," << int{b[2]};
            }
        }
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

TEST(Pdfimages, SampleImagesMatch) {
    if (!HavePdfimages()) {
        GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
    }
    sample::PdfBuilder b;
    sample::SampleParts parts;
    parts.jpx = false;
    sample::AddSampleImages(b, parts);
    // Samples the filter does not take as they are: the host's conversions must agree too.
    // (pdfimages of poppler 22.12 writes a 16-bit 0xff00 as 0, so the samples stay below it.)
    auto gray4 = b.Image("<< /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 4 >>",
                         sample::Hex("01 23 cd ef"));
    auto rgb16 = b.Image("<< /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16 >>",
                         sample::Hex("fe00 8000 0100 0000 7f00 1200"));
    b.Page({gray4, rgb16});
    auto dir = FreshDir("pdfimages-sample");
    CompareWithPdfimages(WritePdf(b, dir, "sample.pdf"), "pdfimages-sample-out");
}

} // namespace
} // namespace neld::testing
