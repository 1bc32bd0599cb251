// A black-box comparison with poppler's pdfimages, where it is installed: images that it
// delivers in the same colour space (gray, RGB, indexed as RGB) must have the same pixels, and
// its separate SMask images must equal our alpha.
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "host/pdf/document.h"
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
    std::string object; // "12 0"
};

// The rows of `pdfimages -list`, in its numbering.
std::vector<ListedImage> PdfimagesList(const std::filesystem::path& pdf) {
    std::istringstream lines(Capture("pdfimages -list '" + pdf.string() + "' 2>/dev/null"));
    std::vector<ListedImage> rows;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ListedImage row;
        int number = 0, components = 0, bits = 0, id = 0, generation = 0;
        uint32_t width = 0, height = 0;
        std::string encoding, interpolate;
        if (fields >> row.page >> number >> row.type >> width >> height >> row.colour >>
            components >> bits >> encoding >> interpolate >> id >> generation) {
            row.object = std::to_string(id) + " " + std::to_string(generation);
            rows.push_back(row);
        }
    }
    return rows;
}

struct Comparison {
    std::string what;     // our file against theirs, or the alpha of ours
    double differing = 0; // share of pixels that differ by more than the tolerance
};

double Differing(const RgbaImage& a, const RgbaImage& b, bool alphaAgainstGray, int tolerance) {
    if (a.width != b.width || a.height != b.height) {
        return 1.0;
    }
    size_t bad = 0;
    for (uint32_t y = 0; y < a.height; ++y) {
        for (uint32_t x = 0; x < a.width; ++x) {
            auto p = a.at(x, y);
            auto q = b.at(x, y);
            bool same = alphaAgainstGray ? std::abs(p[3] - q[0]) <= tolerance
                                         : std::abs(p[0] - q[0]) <= tolerance &&
                                               std::abs(p[1] - q[1]) <= tolerance &&
                                               std::abs(p[2] - q[2]) <= tolerance;
            bad += same ? 0 : 1;
        }
    }
    return static_cast<double>(bad) / (double{1} * a.width * a.height);
}

// Extracts with both tools and compares what can be compared. Images that either tool does
// not deliver are left out: other tests judge failures.
std::vector<Comparison> CompareWithPdfimages(const std::filesystem::path& pdf,
                                             const std::string& name, int tolerance) {
    auto dir = FreshDir(name);
    auto ours = dir / "neld";
    RunCommand({"extract", pdf.string(), "-o", ours.string()});
    std::system(
        ("pdfimages -png '" + pdf.string() + "' '" + (dir / "pi").string() + "' >/dev/null 2>&1")
            .c_str());
    auto rows = PdfimagesList(pdf);
    std::vector<host::pdf::ImageSummary> summaries;
    try {
        summaries = host::pdf::Document::Open(pdf.string())->images();
    } catch (std::exception&) {
        return {};
    }
    std::vector<Comparison> results;
    std::optional<RgbaImage> last;
    std::string lastName;
    for (size_t i = 0; i < rows.size(); ++i) {
        char theirs[32], mine[32];
        std::snprintf(theirs, sizeof theirs, "pi-%03zu.png", i);
        auto reference = ReadPng(dir / theirs);
        if (rows[i].type == "smask") {
            if (last && reference) {
                results.push_back({"alpha of " + lastName + " against " + theirs,
                                   Differing(*last, *reference, true, tolerance)});
            }
            continue;
        }
        last.reset();
        if (rows[i].type != "image") {
            continue;
        }
        // Ours are numbered by the page's resources, pdfimages' by drawing: the object
        // number pairs them (inline images have none and are left out).
        auto same = std::find_if(summaries.begin(), summaries.end(), [&](const auto& s) {
            return s.page == rows[i].page && s.object == rows[i].object;
        });
        if (same == summaries.end()) {
            continue;
        }
        std::snprintf(mine, sizeof mine, "p%03d-%03d.png", same->page, same->number);
        last = ReadPng(ours / mine);
        lastName = mine;
        if (!last || !reference ||
            (rows[i].colour != "rgb" && rows[i].colour != "gray" && rows[i].colour != "index")) {
            continue;
        }
        results.push_back({std::string(mine) + " against " + theirs,
                           Differing(*last, *reference, false, tolerance)});
    }
    return results;
}

TEST(Pdfimages, SampleImagesMatch) {
    if (!HavePdfimages()) {
        GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
    }
    sample::PdfBuilder b;
    sample::AddSampleImages(b);
    // Samples the filter does not take as they are: the host's conversions must agree too.
    // (pdfimages of poppler 22.12 writes a 16-bit 0xff00 as 0, so the samples stay below it.)
    auto gray4 = b.Image("<< /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 4 >>",
                         sample::Hex("01 23 cd ef"));
    auto rgb16 = b.Image("<< /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16 >>",
                         sample::Hex("fe00 8000 0100 0000 7f00 1200"));
    b.Page({gray4, rgb16});
    auto dir = FreshDir("pdfimages-sample");
    auto results = CompareWithPdfimages(WritePdf(b, dir, "sample.pdf"), "pdfimages-sample-out", 0);
    // rgb, indexed, gray1, smask with its alpha, jpx, jbig2, gray4, rgb16.
    EXPECT_EQ(results.size(), 9U);
    for (const auto& r : results) {
        EXPECT_EQ(r.differing, 0.0) << r.what;
    }
}

// Real files of the shared corpus whose images both tools deliver in the same space.
TEST(Pdfimages, CorpusImagesMatch) {
    if (!HavePdfimages()) {
        GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
    }
    auto corpus = std::filesystem::path(NELD_TESTDATA_DIR) / "corpus";
    if (!std::filesystem::exists(corpus)) {
        GTEST_SKIP() << "no corpus at " << corpus;
    }
    const char* const files[] = {
        "qpdf/fax-decode-parms.pdf",
        "pikepdf/ccitt-endofline-true.pdf",
        "qpdf/image-streams-small.pdf",
        "pdfium/pixel/bug_304.pdf",
        "pdfium/embedded_images.pdf",
        "pdfium/bug_631912.pdf",
        "py-pdf-sample-files/009-pdflatex-geotopo/GeoTopo-komprimiert.pdf",
    };
    int index = 0;
    for (const char* name : files) {
        if (!std::filesystem::exists(corpus / name)) {
            continue;
        }
        for (const auto& r : CompareWithPdfimages(
                 corpus / name, "pdfimages-corpus-" + std::to_string(index++), 2)) {
            EXPECT_LT(r.differing, 0.01) << name << ": " << r.what;
        }
    }
}

// Every PDF of the corpus, for a survey by hand (--gtest_also_run_disabled_tests): prints the
// comparisons that differ.
TEST(Pdfimages, DISABLED_SurveyWholeCorpus) {
    auto corpus = std::filesystem::path(NELD_TESTDATA_DIR) / "corpus";
    if (!HavePdfimages() || !std::filesystem::exists(corpus)) {
        GTEST_SKIP();
    }
    int index = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() != ".pdf" || entry.file_size() > (8U << 20)) {
            continue;
        }
        for (const auto& r :
             CompareWithPdfimages(entry.path(), "survey-" + std::to_string(index++), 2)) {
            std::printf("%s %.4f %s\n", r.differing < 0.01 ? "same" : "DIFF", r.differing,
                        (entry.path().lexically_relative(corpus).string() + ": " + r.what).c_str());
        }
    }
}

} // namespace
} // namespace neld::testing
