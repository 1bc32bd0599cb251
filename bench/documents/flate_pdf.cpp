// Writes a page of many RGB Flate images, each of its own pattern, for the `--jobs`
// benchmark: the work is the inflating and the PNG writing of many images of one document.
// Usage: neld_bench_flate_pdf OUT.pdf [COUNT [SIDE]] (default 64 images of 768 x 768).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/sample/pdf_builder.h"

namespace {

// zlib data at level 6 (what most writers use) of image `index`: gradients with a product term,
// so that the rows neither repeat nor look like noise.
std::string ImageData(int index, uint32_t side) {
    std::string rows(size_t{side} * side * 3, '\0');
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side * 3; ++x) {
            rows[size_t{y} * side * 3 + x] = static_cast<char>(
                (x * 3 + y * 5 + static_cast<uint32_t>(index) * 7 + ((x * y) >> 5)) & 0xFF);
        }
    }
    std::vector<Bytef> out(compressBound(static_cast<uLong>(rows.size())));
    uLongf size = static_cast<uLongf>(out.size());
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(rows.data()),
                  static_cast<uLong>(rows.size()), 6) != Z_OK) {
        throw std::runtime_error("zlib failed");
    }
    return {reinterpret_cast<const char*>(out.data()), size};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: neld_bench_flate_pdf OUT.pdf [COUNT [SIDE]]\n");
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 64;
    const int side = argc > 3 ? std::atoi(argv[3]) : 768;
    if (count < 1 || side < 1 || side > 16384) {
        std::fprintf(stderr, "neld_bench_flate_pdf: COUNT and SIDE must be positive\n");
        return 2;
    }
    try {
        neld::sample::PdfBuilder b;
        std::vector<QPDFObjectHandle> images;
        const std::string size = std::to_string(side);
        for (int i = 0; i < count; ++i) {
            images.push_back(b.Image("<< /Width " + size + " /Height " + size +
                                         " /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                         "/Filter /FlateDecode >>",
                                     ImageData(i, static_cast<uint32_t>(side))));
        }
        b.Page(images);
        b.Write(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "neld_bench_flate_pdf: %s\n", e.what());
        return 1;
    }
    return 0;
}
