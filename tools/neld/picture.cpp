#include "tools/neld/picture.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace neld::tool {
namespace {

// JPEG 2000 images announce RGB under a kind of their own.
constexpr uint32_t kJpxRgb = 32;

uint32_t Bits(const uint8_t* row, uint32_t x, uint32_t bits) {
    if (bits == 8) {
        return row[x];
    }
    size_t bit = static_cast<size_t>(x) * bits;
    unsigned shift = 8U - bits - static_cast<unsigned>(bit % 8);
    return (row[bit / 8] >> shift) & ((1U << bits) - 1U);
}

} // namespace

RowConverter::RowConverter(const host::DecodeReport& report, bool masked, const MaskUse& mask) {
    if (!report.header) {
        throw std::runtime_error("the filter announced no bitmap");
    }
    const BitmapHeader& h = *report.header;
    const uint32_t kind = h.bitmapKind & 0x7F;
    const uint32_t bpp = h.bitsPerPixel;
    rgb_ = kind == BitmapKindRgb || kind == kJpxRgb;
    const bool palette = !report.palette.empty();
    if (rgb_ ? bpp != 24 : (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 16)) {
        throw std::runtime_error("the filter announced bitmap kind " + std::to_string(kind) +
                                 " at " + std::to_string(bpp) + " bits per pixel");
    }
    bitsPerPixel_ = bpp;
    rowBytes_ = report.rowBytes;
    maskRowBytes_ = report.maskRowBytes;
    colour_ = rgb_;
    if (palette) {
        for (const auto& c : report.palette) {
            colour_ = colour_ || c[0] != c[1] || c[1] != c[2];
        }
    }
    const bool transparentIndex = (h.bitmapMaskMode & 0xFFFF) == MaskModeTransparentIndex;
    maskRows_ = masked && (mask.sense != host::MaskSense::None || mask.useInlineAlpha);
    invertMask_ = mask.sense == host::MaskSense::Transparency;
    alpha_ = transparentIndex || maskRows_;
    format_.width = h.bitmapWidth;
    format_.height = h.bitmapHeight;
    format_.channels = (colour_ ? 3 : 1) + (alpha_ ? 1 : 0);
    if (!rgb_) {
        const uint32_t values = bpp >= 8 ? 256 : 1U << bpp;
        const uint32_t max = bpp >= 8 ? 255 : values - 1;
        for (uint32_t v = 0; v < values; ++v) {
            if (palette) {
                lut_[v] = v < report.palette.size() ? report.palette[v] : std::array<uint8_t, 3>{};
            } else {
                auto g = static_cast<uint8_t>(v * 255 / max);
                lut_[v] = {g, g, g};
            }
            opacity_[v] = transparentIndex && v == h.bitmapTransparentIndex ? 0 : 255;
        }
    }
    if (!rgb_ && !palette && bpp == 16 && (kind == BitmapKindGray || kind == BitmapKindGrayAlt)) {
        // Gray deeper than 8 bits keeps its 16-bit samples.
        format_.bits = 16;
        transparent16_ = transparentIndex ? static_cast<int32_t>(h.bitmapTransparentIndex) : -1;
    }
    auto blackOrWhite = [](uint8_t v) { return v == 0 || v == 255; };
    if (format_.channels == 1 && bpp == 1 && blackOrWhite(lut_[0][0]) && blackOrWhite(lut_[1][0])) {
        // Black and white: the rows stay packed, each bit set where its colour is white.
        format_.bits = 1;
        ones_ = lut_[1][0] != 0 ? 0xFF : 0;
        zeros_ = lut_[0][0] != 0 ? 0xFF : 0;
    }
    zeroRow_.assign(rowBytes_, 0);
}

void RowConverter::Convert(const uint8_t* source, const uint8_t* maskRow, uint8_t* out) const {
    const uint8_t* row = source != nullptr ? source : zeroRow_.data();
    const uint32_t width = format_.width;
    if (format_.bits == 1) {
        const size_t bytes = format_.rowBytes();
        for (size_t i = 0; i < bytes; ++i) {
            out[i] = static_cast<uint8_t>((row[i] & ones_) | (~row[i] & zeros_));
        }
        return;
    }
    if (rgb_ && !alpha_) {
        std::memcpy(out, row, 3 * static_cast<size_t>(width));
        return;
    }
    const auto channels = static_cast<size_t>(format_.channels);
    if (format_.bits == 16) {
        Convert16(row, maskRow, out);
        return;
    }
    uint8_t* at = out;
    if (!rgb_ && channels == 1 && bitsPerPixel_ == 1) {
        // Eight pixels per source byte.
        for (uint32_t x = 0; x < width; ++x) {
            at[x] = lut_[(row[x / 8] >> (7 - x % 8)) & 1U][0];
        }
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* c;
        uint8_t a = 255;
        if (rgb_) {
            c = &row[3 * static_cast<size_t>(x)];
        } else {
            uint32_t v =
                bitsPerPixel_ == 16 ? row[2 * static_cast<size_t>(x)] : Bits(row, x, bitsPerPixel_);
            c = lut_[v].data();
            a = opacity_[v];
        }
        *at++ = c[0];
        if (colour_) {
            *at++ = c[1];
            *at++ = c[2];
        }
        if (alpha_) {
            *at++ = a;
        }
    }
    if (maskRows_ && maskRow != nullptr) {
        // Mask rows carry one byte per pixel; their sense is the PDF host's word.
        uint8_t* alpha = out + channels - 1;
        for (uint32_t x = 0; x < width && x < maskRowBytes_; ++x, alpha += channels) {
            *alpha = invertMask_ ? static_cast<uint8_t>(255 - maskRow[x]) : maskRow[x];
        }
    }
}

void RowConverter::Convert16(const uint8_t* row, const uint8_t* maskRow, uint8_t* out) const {
    const uint32_t width = format_.width;
    if (!alpha_) {
        std::memcpy(out, row, 2 * static_cast<size_t>(width));
        return;
    }
    // Gray and alpha, two bytes each; an 8-bit opacity a is a × 257 in 16 bits.
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* g = &row[2 * static_cast<size_t>(x)];
        const bool clear = transparent16_ >= 0 && (g[0] << 8 | g[1]) == transparent16_;
        const uint8_t a = maskRows_ && maskRow != nullptr && x < maskRowBytes_
                              ? (invertMask_ ? static_cast<uint8_t>(255 - maskRow[x]) : maskRow[x])
                          : clear ? 0
                                  : 255;
        uint8_t* pixel = out + 4 * static_cast<size_t>(x);
        pixel[0] = g[0];
        pixel[1] = g[1];
        pixel[2] = a;
        pixel[3] = a;
    }
}

void ConvertingSink::Begin(const host::DecodeReport& report, bool masked) {
    converter_.emplace(report, masked, mask_);
    const PictureFormat& format = converter_->format();
    if (format.width == 0 || format.height == 0) {
        throw std::runtime_error("no rows to write");
    }
    converted_.resize(format.rowBytes());
    zeroMask_.assign(report.maskRowBytes, 0);
    out_.Begin(format);
}

void ConvertingSink::Put(const uint8_t* row, const uint8_t* maskRow) {
    // Rows past the announced height have no place in the picture.
    if (rows_ == converter_->format().height) {
        return;
    }
    converter_->Convert(row, maskRow, converted_.data());
    out_.Row(converted_.data());
    ++rows_;
}

void ConvertingSink::Row(const uint8_t* row) {
    Put(row, nullptr);
}

void ConvertingSink::MaskedRow(const uint8_t* row, const uint8_t* mask, int32_t) {
    Put(row, mask != nullptr ? mask : zeroMask_.data());
}

void ConvertingSink::Finish() {
    if (!converter_) {
        throw std::runtime_error("the filter delivered no rows");
    }
    while (rows_ < converter_->format().height) {
        Put(nullptr, nullptr);
    }
    out_.End();
}

void PictureCollector::Begin(const PictureFormat& format) {
    static_cast<PictureFormat&>(picture_) = format;
    picture_.stride = 0;
    picture_.pixels.clear();
    picture_.pixels.reserve(format.rowBytes() * format.height);
}

void PictureCollector::Row(const uint8_t* row) {
    picture_.pixels.insert(picture_.pixels.end(), row, row + picture_.rowBytes());
}

Picture ToPicture(const host::DecodedImage& image, const MaskUse& mask) {
    const RowConverter converter(image, image.hasMask(), mask);
    Picture p;
    static_cast<PictureFormat&>(p) = converter.format();
    p.height = image.rowCount;
    p.pixels.resize(p.rowBytes() * p.height);
    for (uint32_t y = 0; y < p.height; ++y) {
        converter.Convert(image.Row(y).data(),
                          y < image.maskRowCount ? image.MaskRow(y).data() : nullptr,
                          p.pixels.data() + y * p.rowBytes());
    }
    return p;
}

std::string DescribeAnnouncement(const host::DecodeReport& image) {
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
