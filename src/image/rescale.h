// Image and mask rescaling: a whole bitmap in host memory brought to another width and height.
#pragma once

#include <cstdint>

#include "interface/filter_proc.h"

namespace neld {

// A bitmap handed to the rescaler. Rows are at stride(bitsPerPixel, width), except at 1 bit per
// pixel, where they are ceil(width / 8) bytes apart.
struct ScaleBitmap {
    NeldHandle bits; // used as the bitmap's address
    uint32_t unused;
    uint32_t bitsPerPixel;
    uint32_t width;
    uint32_t height;
};

// Brings image to target's width and height. 0: image describes the result (its depth is 8 after
// a 1-bit source or a 3-bit enlargement) and the source block is released; 13: no memory; 15: a
// pass that needs 8 bits per pixel met another depth. On failure image is as it was given.
uint32_t RescaleBitmap(FilterProc* proc, ScaleBitmap* image, const ScaleBitmap* target,
                       uint32_t bitsPerPixel);

} // namespace neld
