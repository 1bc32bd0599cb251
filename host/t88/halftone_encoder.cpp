/*
 * Builds the data of pattern dictionary and halftone region segments, always MMR coded, in the
 * layout that the segment decoders of halftone.cpp read. Fixed fields come first, most significant
 * byte first, followed by the coded bitmaps.
 */
#include "host/t88/halftone_encoder.h"

#include "host/t88/encoder.h"

namespace neld::host::t88 {
namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

// Needs at least one pattern, all of the first one's size, with sides that fit a byte.
std::vector<uint8_t> PatternDictionarySegmentData(const std::vector<Bitmap>& patterns) {
    const uint32_t width = patterns.front().width();
    const uint32_t height = patterns.front().height();
    Bitmap collective(width * static_cast<uint32_t>(patterns.size()), height);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        collective.Compose(patterns[i].view(), static_cast<int64_t>(i * width), 0,
                           ComposeOp::Replace);
    }
    std::vector<uint8_t> d = {1, static_cast<uint8_t>(width), static_cast<uint8_t>(height)};
    // The highest index is stored, not the count: 16 patterns give 15.
    PutU32(d, static_cast<uint32_t>(patterns.size() - 1));
    Append(d, EncodeGenericMmr(collective));
    return d;
}

std::vector<uint8_t> HalftoneRegionSegmentData(uint32_t width, uint32_t height, uint32_t x,
                                               uint32_t y, const HalftoneGrid& grid) {
    std::vector<uint8_t> d;
    for (uint32_t v : {width, height, x, y}) {
        PutU32(d, v);
    }
    d.push_back(0); // OR
    d.push_back(1); // HMMR
    // The width must not be 0 and must divide the number of gray values: 12 values at width 4 make
    // 3 rows.
    const auto gridHeight = static_cast<uint32_t>(grid.gray.size() / grid.width);
    for (uint32_t v : {grid.width, gridHeight, 0u, 0u}) {
        PutU32(d, v);
    }
    for (uint16_t v : {grid.stepX, grid.stepY}) {
        d.push_back(static_cast<uint8_t>(v >> 8));
        d.push_back(static_cast<uint8_t>(v));
    }
    // Must match the decoder's own plane count, since it is not written.
    int bits = 0;
    while ((uint64_t{1} << bits) < grid.patternCount) {
        ++bits;
    }
    for (int j = bits - 1; j >= 0; --j) {
        Bitmap plane(grid.width, gridHeight);
        for (std::size_t i = 0; i < grid.gray.size(); ++i) {
            // Gray code: 4 becomes 4 ^ 2 = 6, sent as plane bits 1, 1, 0.
            const uint32_t gray = grid.gray[i] ^ (grid.gray[i] >> 1);
            plane.Set(static_cast<uint32_t>(i % grid.width), static_cast<uint32_t>(i / grid.width),
                      static_cast<int>((gray >> j) & 1));
        }
        Append(d, EncodeGenericMmr(plane));
    }
    return d;
}

} // namespace neld::host::t88
