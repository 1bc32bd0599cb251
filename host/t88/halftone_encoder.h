// Pattern dictionaries and halftone regions for the project's own fixtures and benchmarks,
// MMR coded: the patterns side by side in one collective bitmap, the grid of gray values as
// Gray-coded bitplanes, most significant first.
#pragma once

#include <cstdint>
#include <vector>

#include "host/t88/bitmap.h"

namespace neld::host::t88 {

// The data of a pattern dictionary segment; the patterns are all of one size.
std::vector<uint8_t> PatternDictionarySegmentData(const std::vector<Bitmap>& patterns);

struct HalftoneGrid {
    uint32_t width = 0;         // HGW
    std::vector<uint32_t> gray; // row by row, each below the pattern count
    uint32_t patternCount = 0;
    uint16_t stepX = 0; // HRX, in 1/256 pixel
    uint16_t stepY = 0; // HRY
};

// The data of a halftone region segment of width x height at (x, y), combined with OR.
std::vector<uint8_t> HalftoneRegionSegmentData(uint32_t width, uint32_t height, uint32_t x,
                                               uint32_t y, const HalftoneGrid& grid);

} // namespace neld::host::t88
