// The README's demo: examples/sample.pdf extracts completely, each image as the sample's maker
// says it should look; and the same images made afresh, with every part the maker has.
#include <gtest/gtest.h>

#include "host/pdf/document.h"
#include "pdf_helpers.h"
#include "tools/sample/sample_images.h"

namespace neld::testing {
namespace {

// Runs the extract command on the PDF and compares each PNG it wrote with the sample's expected
// pixels, exactly and without tolerance. Images are paired by index, so `parts` must describe the
// same images, in the same order, as the PDF holds.
void ExpectSample(const std::filesystem::path& pdf, const sample::SampleParts& parts,
                  const std::string& name, const char* jobs = "2") {
    // Only the returned expectations matter here; this builder's PDF is never written.
    sample::PdfBuilder scratch;
    auto expected = sample::AddSampleImages(scratch, parts);
    auto out = FreshDir(name);
    auto r = RunCommand({"extract", pdf.string(), "-o", out.string(), "--jobs", jobs});
    ASSERT_EQ(r.status, 0) << r.err;
    auto document = host::pdf::Document::Open(pdf.string());
    const auto& images = document->images();
    ASSERT_EQ(images.size(), expected.size());
    for (size_t i = 0; i < images.size(); ++i) {
        char file[64];
        // Page 1, number 2 gives "p001-002.png", which must match the name the command chose.
        std::snprintf(file, sizeof file, "p%03d-%03d.png", images[i].page, images[i].number);
        auto png = ReadPng(out / file);
        ASSERT_TRUE(png.has_value()) << file;
        const auto& e = expected[i];
        ASSERT_EQ(png->width, e.width) << e.name;
        ASSERT_EQ(png->height, e.height) << e.name;
        int mismatches = 0;
        for (uint32_t y = 0; y < e.height; ++y) {
            for (uint32_t x = 0; x < e.width; ++x) {
                // The counter rises only on a mismatch, so an image reports at most three
                // differing pixels, while later images are still checked.
                if (png->at(x, y) != e.expected(x, y) && mismatches++ < 3) {
                    ADD_FAILURE() << e.name << " differs at (" << x << ", " << y << ")";
                }
            }
        }
    }
}

TEST(Sample, CommittedSampleExtracts) {
    auto pdf = std::filesystem::path(NELD_SOURCE_DIR) / "examples" / "sample.pdf";
    ASSERT_TRUE(std::filesystem::exists(pdf));
    auto document = host::pdf::Document::Open(pdf.string());
    sample::SampleParts parts;
    // Both start false and turn true only if the committed file lists such an image, so the
    // expectations follow what the file contains.
    parts.jpx = false;
    parts.jbig2 = false;
    for (const auto& s : document->images()) {
        parts.jpx = parts.jpx || s.encoding == "jpx";
        parts.jbig2 = parts.jbig2 || s.encoding == "jbig2";
    }
    ExpectSample(pdf, parts, "sample-committed");
}

TEST(Sample, MadeAfreshWithAndWithoutCodedImages) {
    for (bool coded : {false, true}) {
        sample::PdfBuilder b;
        sample::SampleParts parts;
        parts.jpx = coded;
        parts.jbig2 = coded;
        sample::AddSampleImages(b, parts);
        std::string name = coded ? "sample-coded" : "sample-raw";
        auto dir = FreshDir(name);
        // ExpectSample calls FreshDir on its own name after the PDF is written, hence the separate
        // "-out" directory.
        ExpectSample(WritePdf(b, dir, "sample.pdf"), parts, name + "-out");
    }
}

// Run by the thread sanitizer's preset too: workers decode while the document is read.
TEST(SampleThreads, FourJobsGiveEveryImageAsMade) {
    sample::PdfBuilder b;
    sample::AddSampleImages(b);
    auto dir = FreshDir("sample-threads");
    // The empty braces are default SampleParts, which must agree with the AddSampleImages call
    // above that passes none.
    ExpectSample(WritePdf(b, dir, "sample.pdf"), {}, "sample-threads-out", "4");
}

} // namespace
} // namespace neld::testing
