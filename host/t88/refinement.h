// Generic refinement region decoding (T.88 6.3): templates 0 and 1, adaptive pixels and
// typical prediction (TPGRON).
#pragma once

#include <array>
#include <cstdint>

#include "host/t88/arith_decoder.h"
#include "host/t88/bitmap.h"

namespace neld::host::t88 {

struct RefinementParams {
    uint32_t width = 0;  // GRW
    uint32_t height = 0; // GRH
    uint8_t grTemplate = 0;
    BitmapView reference; // GRREFERENCE
    int32_t dx = 0;       // GRREFERENCEDX
    int32_t dy = 0;       // GRREFERENCEDY
    bool tpgron = false;
    // GRAT: pixel 0 in the bitmap being decoded, pixel 1 in the reference (template 0 only).
    std::array<int8_t, 2> atX{-1, -1};
    std::array<int8_t, 2> atY{-1, -1};
};

std::size_t RefinementContextCount(uint8_t grTemplate);

// What the decoder and the fixture encoder share: the context of pixel (x, y) of `out`, the
// context of a row's typical-prediction bit, and the value a typical row gives (x, y) where
// the reference around it is of one colour (-1 where it is not).
uint32_t RefinementContext(const RefinementParams& params, const Bitmap& out, int64_t x, int64_t y);
uint32_t RefinementSltpContext(uint8_t grTemplate);
int TypicalRefinementPixel(const RefinementParams& params, int64_t x, int64_t y);

Bitmap DecodeRefinement(const RefinementParams& params, ArithDecoder& decoder, Contexts& contexts);

} // namespace neld::host::t88
