// Generic region decoding (T.88 6.2): templates 0 to 3 with adaptive template pixels and
// typical prediction (TPGDON), arithmetic or MMR coded.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "host/t88/arith_decoder.h"
#include "host/t88/bitmap.h"

namespace neld::host::t88 {

struct GenericRegionParams {
    bool mmr = false;
    uint32_t width = 0;  // GBW
    uint32_t height = 0; // GBH
    uint8_t gbTemplate = 0;
    bool tpgdon = false;
    // GBAT: template 0 uses four pixels, the others one. Positions are relative to the pixel.
    // Wider than a byte: a pattern dictionary's first pixel looks a whole pattern (up to 255
    // pixels) to the left.
    std::array<int16_t, 4> atX{3, -3, 2, -2};
    std::array<int16_t, 4> atY{-1, -1, -2, -2};
    // USESKIP: pixels set in it are 0 and not coded.
    const Bitmap* skip = nullptr;

    // The nominal adaptive pixels of the template.
    void SetNominalAt();
};

// Number of contexts the template needs (GB contexts).
std::size_t GenericContextCount(uint8_t gbTemplate);

// Decodes with arithmetic coding, using and updating `contexts` (GenericContextCount entries),
// which a symbol dictionary keeps from one symbol to the next.
Bitmap DecodeGenericRegion(const GenericRegionParams& params, ArithDecoder& decoder,
                           Contexts& contexts);

// Decodes MMR-coded data (params.mmr). `consumed`, when given, receives the bytes used.
Bitmap DecodeGenericMmr(const GenericRegionParams& params, std::span<const uint8_t> data,
                        std::size_t* consumed = nullptr);

} // namespace neld::host::t88
