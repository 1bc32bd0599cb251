// What the filter delivers, as pixels a PNG can hold: 8-bit gray or RGB, with alpha when the
// image has a mask, a stencil's unpainted pixels or a colour key; 1-bit black and white; or
// 16-bit gray, with or without alpha, where the filter delivers gray rows of 16 bits.
// Rows are converted one at a time as they come, and handed to a PictureSink: a picture in
// memory, or a PNG file written row by row.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/image/prepared_image.h"
#include "host/loader/loader.h"

namespace neld::tool {

struct PictureFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0; // 1 gray, 2 gray + alpha, 3 RGB, 4 RGB + alpha
    // 8; 1 for black and white (one gray channel, eight pixels a byte, the first in the high
    // bit, 1 for white); 16 for gray of more than 8 bits (every sample, alpha too, in two
    // bytes, the high one first, as PNG stores them).
    int bits = 8;

    size_t rowBytes() const {
        const size_t samples = static_cast<size_t>(width) * static_cast<size_t>(channels);
        return bits == 1    ? (static_cast<size_t>(width) + 7) / 8
               : bits == 16 ? 2 * samples
                            : samples;
    }
};

struct Picture : PictureFormat {
    // Bytes from one row to the next, at least what a row's pixels take; 0 for rows packed
    // one after the other.
    size_t stride = 0;
    std::vector<uint8_t> pixels;

    size_t rowStride() const { return stride != 0 ? stride : rowBytes(); }
    // A sample at its own depth: 0 or 255 for black and white, 0 to 65535 at 16 bits.
    uint32_t sample(uint32_t x, uint32_t y, int channel) const {
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * rowStride();
        if (bits == 1) {
            return ((row[x / 8] >> (7 - x % 8)) & 1U) != 0 ? 255 : 0;
        }
        const size_t i =
            static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(channel);
        return bits == 16 ? uint32_t{row[2 * i]} << 8 | row[2 * i + 1] : row[i];
    }
    // The sample in 8 bits (the high byte of a 16-bit one), as readers of 8-bit PNGs see it.
    uint8_t at(uint32_t x, uint32_t y, int channel) const {
        const uint32_t s = sample(x, y, channel);
        return static_cast<uint8_t>(bits == 16 ? s >> 8 : s);
    }
};

struct MaskUse {
    host::MaskSense sense = host::MaskSense::None;
    // Alpha rows that come with an image that has no separate mask (a JPEG 2000 alpha
    // channel) are used only when this is set.
    bool useInlineAlpha = true;
};

// Turns the rows of an announced bitmap into rows of a picture.
class RowConverter {
public:
    // `masked`: the rows come with mask rows. Throws std::runtime_error for a bitmap format it
    // does not know, naming it.
    RowConverter(const host::DecodeReport& report, bool masked, const MaskUse& mask);

    const PictureFormat& format() const { return format_; }
    // `row` as delivered (nullptr: zero bytes); `maskRow` its mask row, or nullptr when it has
    // none (then it is opaque). Writes format().rowBytes() bytes to `out`.
    void Convert(const uint8_t* row, const uint8_t* maskRow, uint8_t* out) const;

private:
    void Convert16(const uint8_t* row, const uint8_t* maskRow, uint8_t* out) const;

    PictureFormat format_;
    uint32_t bitsPerPixel_ = 0;
    uint32_t rowBytes_ = 0;
    uint32_t maskRowBytes_ = 0;
    bool rgb_ = false;
    bool colour_ = false;
    bool alpha_ = false;
    bool maskRows_ = false;
    bool invertMask_ = false;
    // Black-and-white rows stay packed; these say which bits of a source byte become white.
    uint8_t ones_ = 0xFF;
    uint8_t zeros_ = 0;
    // Colour and opacity of every sample value of a gray, bilevel or indexed row.
    std::array<std::array<uint8_t, 3>, 256> lut_{};
    std::array<uint8_t, 256> opacity_{};
    // The 16-bit gray value a transparent index makes clear; -1 for none.
    int32_t transparent16_ = -1;
    std::vector<uint8_t> zeroRow_;
};

// Where converted rows go. Begin comes once, then format.height rows, then End; any of them
// may throw, which fails the image.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual void Begin(const PictureFormat& format) = 0;
    virtual void Row(const uint8_t* row) = 0;
    virtual void End() = 0;
};

// A host row sink that converts each row as it comes and hands it on.
class ConvertingSink : public host::RowSink {
public:
    ConvertingSink(PictureSink& out, const MaskUse& mask) : out_(out), mask_(mask) {}

    void Begin(const host::DecodeReport& report, bool masked) override;
    void Row(const uint8_t* row) override;
    void MaskedRow(const uint8_t* row, const uint8_t* mask, int32_t form) override;

    bool begun() const { return converter_.has_value(); }
    uint32_t rows() const { return rows_; }
    // Completes the picture: rows that never came are zero samples as delivered, opaque.
    void Finish();

private:
    void Put(const uint8_t* row, const uint8_t* maskRow);

    PictureSink& out_;
    MaskUse mask_;
    std::optional<RowConverter> converter_;
    std::vector<uint8_t> converted_;
    std::vector<uint8_t> zeroMask_;
    uint32_t rows_ = 0;
};

// Collects the converted rows into a Picture.
class PictureCollector : public PictureSink {
public:
    void Begin(const PictureFormat& format) override;
    void Row(const uint8_t* row) override;
    void End() override {}

    Picture Take() { return std::move(picture_); }

private:
    Picture picture_;
};

// The rows of a decode collected whole, as a picture of the rows that came. Throws
// std::runtime_error for a bitmap format it does not know, naming it.
Picture ToPicture(const host::DecodedImage& image, const MaskUse& mask);

// A few words for `neld list`: "rgb 24-bit", "index 4-bit, 2 colours, mask rows".
std::string DescribeAnnouncement(const host::DecodeReport& image);

} // namespace neld::tool
