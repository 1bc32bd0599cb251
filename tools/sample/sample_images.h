// The images of the sample document, each with the pixel values a reader should get back,
// so that the tests can check an extraction of the sample independently of the filter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/sample/pdf_builder.h"

namespace neld::sample {

struct SampleImage {
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    // RGBA the extraction shows at (x, y).
    std::function<std::array<uint8_t, 4>(uint32_t x, uint32_t y)> expected;
};

// The images that need a decoder beyond raw samples can be left out, so that the sample
// works with a filter that has only the raw path.
struct SampleParts {
    bool jpx = true;
    bool jbig2 = true;
    // Every image this many times as wide and as high (for benchmarks).
    uint32_t scale = 1;
};

// Adds the sample's pages to `b` and returns its images in document order.
std::vector<SampleImage> AddSampleImages(PdfBuilder& b, const SampleParts& parts = {});

} // namespace neld::sample
