#include "tools/neld/picture.h"

#include <stdexcept>

namespace neld::tool {
namespace {

// JPEG 2000 images announce RGB under a kind of their own.
constexpr uint32_t kJpxRgb = 32;

uint32_t Bits(std::span<const uint8_t> row, uint32_t x, uint32_t bits) {
    if (bits == 8) {
        return row[x];
    }
    size_t bit = static_cast<size_t>(x) * bits;
    unsigned shift = 8U - bits - static_cast<unsigned>(bit % 8);
    return (row[bit / 8] >> shift) & ((1U << bits) - 1U);
}

} // namespace

Picture ToPicture(const host::DecodedImage& image, const MaskUse& mask) {
    if (!image.header) {
        throw std::runtime_error("the filter announced no bitmap");
    }
    const BitmapHeader& h = *image.header;
    uint32_t kind = h.bitmapKind & 0x7F;
    uint32_t bpp = h.bitsPerPixel;
    bool rgb = kind == BitmapKindRgb || kind == kJpxRgb;
    bool palette = !image.palette.empty();
    if (rgb ? bpp != 24 : (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16)) {
        throw std::runtime_error("the filter announced bitmap kind " + std::to_string(kind) +
                                 " at " + std::to_string(bpp) + " bits per pixel");
    }
    bool colour = rgb;
    if (palette) {
        for (const auto& c : image.palette) {
            colour = colour || c[0] != c[1] || c[1] != c[2];
        }
    }
    bool transparentIndex = (h.bitmapMaskMode & 0xFFFF) == MaskModeTransparentIndex;
    bool maskRows =
        image.hasMask() && (mask.sense != host::pdf::MaskSense::None || mask.useInlineAlpha);
    bool alpha = transparentIndex || maskRows;

    Picture p;
    p.width = h.bitmapWidth;
    p.height = image.rowCount;
    p.channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
    p.pixels.resize(static_cast<size_t>(p.width) * p.height * static_cast<size_t>(p.channels));
    uint8_t* out = p.pixels.data();
    for (uint32_t y = 0; y < p.height; ++y) {
        auto row = image.Row(y);
        std::span<const uint8_t> maskRow;
        if (maskRows && y < image.maskRowCount) {
            maskRow = image.MaskRow(y);
        }
        for (uint32_t x = 0; x < p.width; ++x) {
            uint8_t r = 0, g = 0, b = 0, a = 255;
            if (rgb) {
                r = row[3 * x];
                g = row[3 * x + 1];
                b = row[3 * x + 2];
            } else {
                uint32_t v = bpp == 16 ? row[2 * x] : Bits(row, x, bpp);
                if (palette) {
                    const auto& c = v < image.palette.size() ? image.palette[v]
                                                             : std::array<uint8_t, 3>{0, 0, 0};
                    r = c[0];
                    g = c[1];
                    b = c[2];
                } else {
                    uint32_t max = bpp == 16 ? 255 : (1U << bpp) - 1U;
                    r = g = b = static_cast<uint8_t>(v * 255 / max);
                }
                if (transparentIndex && v == h.bitmapTransparentIndex) {
                    a = 0;
                }
            }
            if (!maskRow.empty() && x < maskRow.size()) {
                a = mask.sense == host::pdf::MaskSense::Transparency
                        ? static_cast<uint8_t>(255 - maskRow[x])
                        : maskRow[x];
            }
            if (colour) {
                *out++ = r;
                *out++ = g;
                *out++ = b;
            } else {
                *out++ = r;
            }
            if (alpha) {
                *out++ = a;
            }
        }
    }
    return p;
}

std::string DescribeAnnouncement(const host::DecodedImage& image) {
    if (!image.header) {
        return "-";
    }
    const BitmapHeader& h = *image.header;
    uint32_t kind = h.bitmapKind & 0x7F;
    std::string name = kind == BitmapKindGray || kind == BitmapKindGrayAlt ? "gray"
                       : kind == BitmapKindBilevel                         ? "bilevel"
                       : kind == BitmapKindIndexed                         ? "index"
                       : kind == BitmapKindRgb || kind == kJpxRgb          ? "rgb"
                                                                  : "kind" + std::to_string(kind);
    std::string text = name + " " + std::to_string(h.bitsPerPixel) + "-bit " +
                       std::to_string(h.bitmapWidth) + "x" + std::to_string(h.bitmapHeight);
    if (!image.palette.empty()) {
        text += ", " + std::to_string(image.palette.size()) + " colours";
    }
    uint32_t mode = h.bitmapMaskMode & 0xFFFF;
    if (mode == MaskModeRows || mode == MaskModeRowsInverted) {
        text += ", mask rows";
    } else if (mode == MaskModeTransparentIndex) {
        text += ", index " + std::to_string(h.bitmapTransparentIndex) + " clear";
    } else if (mode == MaskModeColorKey) {
        text += ", colour key";
    }
    return text;
}

} // namespace neld::tool
