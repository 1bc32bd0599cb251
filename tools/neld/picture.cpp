#include "tools/neld/picture.h"

#include <algorithm>
#include <array>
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

// `rows`, when given, are the image's own pixels, which the picture may take over.
Picture MakePicture(const host::DecodedImage& image, const MaskUse& mask,
                    std::vector<uint8_t>* rows) {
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
    if (rows != nullptr && rgb && !alpha) {
        p.stride = image.rowBytes;
        p.pixels = std::move(*rows);
        return p;
    }

    // Colour and opacity of every sample value of a gray, bilevel or indexed row.
    std::array<std::array<uint8_t, 3>, 256> lut{};
    std::array<uint8_t, 256> opacity{};
    if (!rgb) {
        uint32_t values = bpp >= 8 ? 256 : 1U << bpp;
        uint32_t max = bpp >= 8 ? 255 : values - 1;
        for (uint32_t v = 0; v < values; ++v) {
            if (palette) {
                lut[v] = v < image.palette.size() ? image.palette[v] : std::array<uint8_t, 3>{};
            } else {
                auto g = static_cast<uint8_t>(v * 255 / max);
                lut[v] = {g, g, g};
            }
            opacity[v] = transparentIndex && v == h.bitmapTransparentIndex ? 0 : 255;
        }
    }
    if (rows != nullptr && p.channels == 1 && bpp == 1 && (lut[0][0] == 0 || lut[0][0] == 255) &&
        (lut[1][0] == 0 || lut[1][0] == 255)) {
        // Black and white: the rows stay packed, each bit set where its colour is white.
        const uint8_t ones = lut[1][0] != 0 ? 0xFF : 0;
        const uint8_t zeros = lut[0][0] != 0 ? 0xFF : 0;
        p.bits = 1;
        p.stride = image.rowBytes;
        p.pixels = std::move(*rows);
        if (ones != 0xFF || zeros != 0) {
            for (uint8_t& b : p.pixels) {
                b = static_cast<uint8_t>((b & ones) | (~b & zeros));
            }
        }
        return p;
    }
    p.stride = static_cast<size_t>(p.width) * static_cast<size_t>(p.channels);
    p.pixels.resize(p.stride * p.height);
    const auto channels = static_cast<size_t>(p.channels);
    for (uint32_t y = 0; y < p.height; ++y) {
        auto row = image.Row(y);
        uint8_t* out = p.pixels.data() + static_cast<size_t>(y) * p.width * channels;
        if (rgb && !alpha) {
            std::copy(row.begin(), row.begin() + 3 * static_cast<long>(p.width), out);
            continue;
        }
        if (!rgb && channels == 1 && bpp == 1) {
            // Eight pixels per source byte.
            for (uint32_t x = 0; x < p.width; ++x) {
                out[x] = lut[(row[x / 8] >> (7 - x % 8)) & 1U][0];
            }
            continue;
        }
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint8_t* c;
            uint8_t a = 255;
            if (rgb) {
                c = &row[3 * x];
            } else {
                uint32_t v = bpp == 16 ? row[2 * x] : Bits(row, x, bpp);
                c = lut[v].data();
                a = opacity[v];
            }
            *out++ = c[0];
            if (colour) {
                *out++ = c[1];
                *out++ = c[2];
            }
            if (alpha) {
                *out++ = a;
            }
        }
        if (maskRows && y < image.maskRowCount) {
            // Mask rows carry one byte per pixel; their sense is the PDF host's word.
            auto maskRow = image.MaskRow(y);
            uint8_t* at =
                p.pixels.data() + static_cast<size_t>(y) * p.width * channels + channels - 1;
            bool invert = mask.sense == host::pdf::MaskSense::Transparency;
            for (uint32_t x = 0; x < p.width && x < maskRow.size(); ++x, at += channels) {
                *at = invert ? static_cast<uint8_t>(255 - maskRow[x]) : maskRow[x];
            }
        }
    }
    return p;
}

} // namespace

Picture ToPicture(const host::DecodedImage& image, const MaskUse& mask) {
    return MakePicture(image, mask, nullptr);
}

Picture ToPicture(host::DecodedImage&& image, const MaskUse& mask) {
    return MakePicture(image, mask, &image.pixels);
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
