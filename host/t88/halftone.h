// Pattern dictionaries (T.88 6.7) and halftone regions (T.88 6.6) with the gray-scale image
// decoding of Annex C.5 under them, and the segment data that carries both (7.4.4, 7.4.5).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/t88/bitmap.h"
#include "host/t88/segments.h"

namespace neld::host::t88 {

struct PatternDictionaryParams {
    bool mmr = false;       // HDMMR
    uint32_t width = 0;     // HDPW
    uint32_t height = 0;    // HDPH
    uint32_t grayMax = 0;   // GRAYMAX
    uint8_t gbTemplate = 0; // HDTEMPLATE
};

// The GRAYMAX + 1 patterns, cut from one collective bitmap.
std::vector<Bitmap> DecodePatternDictionary(const PatternDictionaryParams& params,
                                            std::span<const uint8_t> data, DecisionBudget& budget);
// A pattern dictionary segment's data (type 16), spending from the page's `budget` (null: a
// budget of its own).
std::vector<Bitmap> DecodePatternDictionarySegment(std::span<const uint8_t> data,
                                                   DecisionBudget* budget = nullptr);

struct HalftoneParams {
    uint32_t width = 0;  // HBW
    uint32_t height = 0; // HBH
    bool mmr = false;    // HMMR
    uint8_t hTemplate = 0;
    bool enableSkip = false;
    ComposeOp combination = ComposeOp::Or; // HCOMBOP
    bool defaultPixel = false;             // HDEFPIXEL
    uint32_t gridWidth = 0;                // HGW
    uint32_t gridHeight = 0;               // HGH
    int32_t gridX = 0;                     // HGX, in 1/256 pixel
    int32_t gridY = 0;                     // HGY
    uint16_t stepX = 0;                    // HRX
    uint16_t stepY = 0;                    // HRY
    std::span<const Bitmap> patterns;      // HPATS
};

Bitmap DecodeHalftoneRegion(const HalftoneParams& params, std::span<const uint8_t> data,
                            DecisionBudget& budget);

struct HalftoneRegionSegment {
    RegionInfo info;
    Bitmap bitmap;
};

// A halftone region segment's data (types 20, 22, 23) over its pattern dictionary.
HalftoneRegionSegment DecodeHalftoneRegionSegment(std::span<const uint8_t> data,
                                                  std::span<const Bitmap> patterns,
                                                  DecisionBudget* budget = nullptr);

} // namespace neld::host::t88
