// What the filter delivered, as pixels a PNG can hold: 8-bit gray or RGB, with alpha when
// the image has a mask, a stencil's unpainted pixels or a colour key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/loader/loader.h"
#include "host/pdf/document.h"

namespace neld::tool {

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0; // 1 gray, 2 gray + alpha, 3 RGB, 4 RGB + alpha
    // 8, or 1 for black and white (one gray channel, eight pixels a byte, the first in the
    // high bit, 1 for white).
    int bits = 8;
    // Bytes from one row to the next, at least what a row's pixels take; 0 for rows packed
    // one after the other.
    size_t stride = 0;
    std::vector<uint8_t> pixels;

    size_t rowStride() const {
        if (stride != 0) {
            return stride;
        }
        return bits == 1 ? (static_cast<size_t>(width) + 7) / 8
                         : static_cast<size_t>(width) * static_cast<size_t>(channels);
    }
    uint8_t at(uint32_t x, uint32_t y, int channel) const {
        const uint8_t* row = pixels.data() + static_cast<size_t>(y) * rowStride();
        if (bits == 1) {
            return ((row[x / 8] >> (7 - x % 8)) & 1U) != 0 ? 255 : 0;
        }
        return row[static_cast<size_t>(x) * static_cast<size_t>(channels) +
                   static_cast<size_t>(channel)];
    }
};

struct MaskUse {
    host::pdf::MaskSense sense = host::pdf::MaskSense::None;
    // Alpha rows that come with an image that has no separate mask (a JPEG 2000 alpha
    // channel) are used only when this is set.
    bool useInlineAlpha = true;
};

// Throws std::runtime_error for a bitmap format it does not know, naming it.
Picture ToPicture(const host::DecodedImage& image, const MaskUse& mask);
// The same, taking over the decoded rows where a PNG can hold them as they are (RGB without
// alpha, black and white), instead of copying them.
Picture ToPicture(host::DecodedImage&& image, const MaskUse& mask);

// A few words for `neld list`: "rgb 24-bit", "index 4-bit, 2 colours, mask rows".
std::string DescribeAnnouncement(const host::DecodedImage& image);

} // namespace neld::tool
