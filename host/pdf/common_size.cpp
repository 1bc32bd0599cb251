#include "host/pdf/common_size.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "host/pdf/samples.h"

namespace neld::host::pdf {
namespace {

// The source position whose cell holds the centre of target position t, of `to` positions
// laid over `from`.
uint32_t Nearest(uint32_t t, uint32_t from, uint32_t to) {
    return static_cast<uint32_t>((2 * uint64_t{t} + 1) * from / (2 * uint64_t{to}));
}

size_t RowBytes(uint32_t width, size_t components, int bits) {
    return (size_t{width} * components * static_cast<size_t>(bits) + 7) / 8;
}

// The image's rows at 8 bits per sample and the common size. Indices stay indices; other
// samples are brought to 0..255 (16 bits by their high byte). Rows the data does not hold are
// left out, as they were.
std::vector<uint8_t> ImageAtSize(const DescriptorA& a, const std::vector<uint8_t>& part,
                                 uint32_t width, uint32_t height) {
    const int bits = a.bitsPerComponent;
    const size_t n = a.componentCount;
    const size_t rowBytes = RowBytes(a.width, n, bits);
    const size_t rows = rowBytes == 0 ? 0 : part.size() / rowBytes;
    const bool indexed = a.colorSpaceInfo.family == FamilyIndexed;
    const uint32_t max = bits == 16 ? 0xFFFF : (1U << bits) - 1;
    std::vector<uint8_t> out;
    out.reserve(size_t{width} * height * n);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t sy = Nearest(y, a.height, height);
        if (sy >= rows) {
            break;
        }
        const uint8_t* row = part.data() + sy * rowBytes;
        for (uint32_t x = 0; x < width; ++x) {
            const size_t sx = Nearest(x, a.width, width);
            for (size_t c = 0; c < n; ++c) {
                uint32_t v = Sample(row, sx * n + c, bits);
                if (bits == 16) {
                    v >>= 8;
                } else if (!indexed && bits < 8) {
                    v = v * 255 / max;
                }
                out.push_back(static_cast<uint8_t>(v));
            }
        }
    }
    return out;
}

// The mask's rows at the common size, at its own depth (1 or 8 bits).
std::vector<uint8_t> MaskAtSize(const DescriptorA& a, const std::vector<uint8_t>& part,
                                uint32_t width, uint32_t height) {
    const int bits = a.maskBitsPerComponent;
    const size_t rowBytes = RowBytes(a.maskWidth, 1, bits);
    const size_t rows = rowBytes == 0 ? 0 : part.size() / rowBytes;
    const size_t outRowBytes = RowBytes(width, 1, bits);
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t sy = Nearest(y, a.maskHeight, height);
        if (sy >= rows) {
            break;
        }
        const uint8_t* row = part.data() + sy * rowBytes;
        std::vector<uint8_t> line(outRowBytes, 0);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = Sample(row, Nearest(x, a.maskWidth, width), bits);
            if (bits == 8) {
                line[x] = static_cast<uint8_t>(v);
            } else if (v != 0) {
                line[x / 8] = static_cast<uint8_t>(line[x / 8] | (0x80U >> (x % 8)));
            }
        }
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

} // namespace

void BringToOneSize(BuiltImage& img) {
    DescriptorA& a = img.a;
    const bool separateMask = a.maskKind == MaskKindSoft || a.maskKind == MaskKindImage;
    if (!separateMask || (a.maskWidth == a.width && a.maskHeight == a.height) ||
        a.imageEncoding != 0 || a.maskEncoding != 0 || a.isImageMask != 0 ||
        a.maskComponentCount != 1 || (a.maskBitsPerComponent != 1 && a.maskBitsPerComponent != 8)) {
        return;
    }
    const int bits = a.bitsPerComponent;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        return;
    }
    const uint32_t width = std::max(a.width, a.maskWidth);
    const uint32_t height = std::max(a.height, a.maskHeight);
    CheckGeometry(width, height, 8, a.componentCount, "the image brought to its mask's size");
    const std::string was = std::to_string(a.width) + "x" + std::to_string(a.height) +
                            " with a mask of " + std::to_string(a.maskWidth) + "x" +
                            std::to_string(a.maskHeight);
    if (a.width != width || a.height != height) {
        img.stream.SetPart(SelectImage,
                           ImageAtSize(a, img.stream.Part(SelectImage), width, height));
        a.bitsPerComponent = 8;
        a.width = width;
        a.height = height;
    }
    if (a.maskWidth != width || a.maskHeight != height) {
        img.stream.SetPart(SelectMask, MaskAtSize(a, img.stream.Part(SelectMask), width, height));
        a.maskWidth = width;
        a.maskHeight = height;
    }
    img.Note("image " + was + " brought to " + std::to_string(width) + "x" +
             std::to_string(height));
}

} // namespace neld::host::pdf
