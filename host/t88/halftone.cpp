/*
 * Decodes pattern dictionaries and halftone regions from segment data into bitmaps. The segment
 * functions read the fixed fields and pass the remaining bytes to the decoders that do the work. A
 * dictionary is coded as one wide bitmap and cut into equal patterns. A region is coded as
 * bitplanes over a grid of cells; together they give each cell a number that picks the pattern
 * painted at that cell. Bad values and excessive sizes are refused with DecodeError.
 */
#include "host/t88/halftone.h"

#include <algorithm>

#include "host/t88/arith_decoder.h"
#include "host/t88/generic_region.h"
#include "host/t88/mmr.h"

namespace neld::host::t88 {
namespace {

// More patterns than any halftone can index usefully; a dictionary declaring more is refused
// before anything is allocated for it.
constexpr uint64_t kMaxPatterns = uint64_t{1} << 20;

// Callers pass a three-bit field, so 5, 6 and 7 can arrive and must be refused before the cast.
ComposeOp CombinationOf(uint32_t value) {
    if (value > 4) {
        throw DecodeError("invalid combination operator");
    }
    return static_cast<ComposeOp>(value);
}

// One bitplane of Annex C.5 coded with MMR; the planes follow each other, each ended by an
// optional EOFB.
Bitmap MmrPlane(uint32_t width, uint32_t height, std::span<const uint8_t> data,
                std::size_t& offset) {
    Bitmap plane(width, height);
    MmrDecoder mmr(data.subspan(offset), width);
    for (uint32_t y = 0; y < height; ++y) {
        // When the data ends early, the remaining rows stay as the new bitmap left them.
        if (!mmr.DecodeRow(plane.Row(y))) {
            break;
        }
    }
    // The end marker has to be skipped before the bytes are counted, or the next plane would start
    // on it.
    mmr.SkipEndOfBlock();
    offset += mmr.BytesConsumed();
    return plane;
}

} // namespace

std::vector<Bitmap> DecodePatternDictionary(const PatternDictionaryParams& p,
                                            std::span<const uint8_t> data, DecisionBudget& budget) {
    if (p.width == 0 || p.height == 0) {
        throw DecodeError("pattern of no pixels");
    }
    // Widened before adding, so a grayMax of 0xFFFFFFFF gives 2^32 instead of wrapping to 0.
    const uint64_t count = uint64_t{p.grayMax} + 1;
    const uint64_t totalWidth = count * p.width;
    // The order matters: the height is multiplied in only once the total width is known to fit 32
    // bits, so the product cannot overflow 64.
    if (count > kMaxPatterns || totalWidth > 0xFFFFFFFFu ||
        totalWidth * p.height > kMaxBitmapPixels) {
        throw DecodeError("pattern dictionary too large");
    }
    GenericRegionParams g;
    g.mmr = p.mmr;
    g.width = static_cast<uint32_t>(totalWidth);
    g.height = p.height;
    g.gbTemplate = p.gbTemplate;
    Bitmap collective;
    if (p.mmr) {
        collective = DecodeGenericMmr(g, data);
    } else {
        // The first adaptive pixel looks one pattern to the left.
        g.SetNominalAt();
        g.atX[0] = static_cast<int16_t>(-static_cast<int32_t>(p.width));
        g.atY[0] = 0;
        ArithDecoder decoder(data, budget);
        Contexts contexts(GenericContextCount(g.gbTemplate), 0);
        collective = DecodeGenericRegion(g, decoder, contexts);
    }
    std::vector<Bitmap> patterns;
    patterns.reserve(static_cast<std::size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        // With patterns 8 wide, pattern 3 starts at column 24. The offset fits 32 bits because the
        // total width was checked.
        patterns.push_back(collective.Columns(static_cast<uint32_t>(i * p.width), p.width));
    }
    return patterns;
}

std::vector<Bitmap> DecodePatternDictionarySegment(std::span<const uint8_t> data,
                                                   DecisionBudget* budget) {
    ByteReader reader(data);
    const uint8_t flags = reader.U8();
    PatternDictionaryParams p;
    p.mmr = (flags & 1) != 0;
    // Flags of 0x04 mean arithmetic coding with template 2.
    p.gbTemplate = static_cast<uint8_t>((flags >> 1) & 3);
    p.width = reader.U8();
    p.height = reader.U8();
    p.grayMax = reader.U32();
    DecisionBudget own;
    // The local budget serves only a caller that gave none; a shared one keeps counting across
    // segments.
    return DecodePatternDictionary(p, reader.Rest(), budget != nullptr ? *budget : own);
}

Bitmap DecodeHalftoneRegion(const HalftoneParams& p, std::span<const uint8_t> data,
                            DecisionBudget& budget) {
    if (p.patterns.empty()) {
        throw DecodeError("halftone region without patterns");
    }
    // Pixels that no pattern reaches keep the default value.
    Bitmap region(p.width, p.height, p.defaultPixel);
    const uint64_t patternCount = p.patterns.size();
    const uint32_t patternWidth = p.patterns[0].width();
    const uint32_t patternHeight = p.patterns[0].height();
    // The smallest number of bits that can index every pattern: 5 patterns need 3. A single
    // pattern needs 0, so no plane is read and every cell uses it.
    int bitsPerPixel = 0; // HBPP
    while ((uint64_t{1} << bitsPerPixel) < patternCount) {
        ++bitsPerPixel;
    }
    const uint64_t cells = uint64_t{p.gridWidth} * p.gridHeight;
    // Each cell costs a gray-scale pixel in every plane and the painting of its pattern. A grid
    // that costs many times its region's size is no halftone; refusing it keeps the time
    // bounded by the region's size (whose bitmap is made above). The planes together are held
    // to the size of one bitmap.
    const auto planeCount = static_cast<uint64_t>(std::max(bitsPerPixel, 1));
    const uint64_t costPerCell = planeCount + uint64_t{patternWidth} * patternHeight;
    // With 16 patterns of 8 by 8, a cell costs 4 + 64 = 68. A region of 100 by 100 allows 160000 +
    // 4194304, so up to 64033 cells pass this last test. The cell count is bounded first, before
    // it is multiplied further.
    if (cells > kMaxBitmapPixels || cells * planeCount > kMaxBitmapPixels ||
        cells * costPerCell > 16 * (uint64_t{p.width} * p.height) + (uint64_t{1} << 22)) {
        throw DecodeError("halftone grid too large for its region");
    }
    if (cells == 0) {
        return region; // an empty grid codes nothing, however long its one side
    }
    // Positions are in 1/256 pixel, and the shift rounds down, also below zero. They are 64-bit
    // because a row index times a step can need 48 bits.
    auto cellX = [&](int64_t mg, int64_t ng) {
        return (int64_t{p.gridX} + mg * p.stepY + ng * p.stepX) >> 8;
    };
    // Rows and columns step at right angles. With stepX 1024 and stepY 512, the next column is 4
    // pixels right and 2 up, the next row 2 right and 4 down.
    auto cellY = [&](int64_t mg, int64_t ng) {
        return (int64_t{p.gridY} + mg * p.stepX - ng * p.stepY) >> 8;
    };
    Bitmap skip;
    if (p.enableSkip) {
        skip = Bitmap(p.gridWidth, p.gridHeight);
        for (uint32_t mg = 0; mg < p.gridHeight; ++mg) {
            for (uint32_t ng = 0; ng < p.gridWidth; ++ng) {
                const int64_t x = cellX(mg, ng);
                const int64_t y = cellY(mg, ng);
                // Only a pattern wholly outside is skipped: 8 wide at x = -8 is, at x = -7 it
                // still shows one column. Skipped pixels are not coded, so a different test here
                // would put the arithmetic decoder out of step with the data.
                if (x + patternWidth <= 0 || x >= p.width || y + patternHeight <= 0 ||
                    y >= p.height) {
                    skip.Set(ng, mg, 1);
                }
            }
        }
    }
    // The gray-scale image, most significant plane first, then undone from Gray code.
    std::vector<Bitmap> planes(static_cast<std::size_t>(bitsPerPixel));
    GenericRegionParams g;
    g.mmr = p.mmr;
    g.width = p.gridWidth;
    g.height = p.gridHeight;
    g.gbTemplate = p.hTemplate;
    g.SetNominalAt();
    g.skip = p.enableSkip ? &skip : nullptr;
    std::size_t offset = 0;
    // One decoder and one set of contexts run through all arithmetic-coded planes, which form a
    // single stream; MMR planes advance `offset` instead.
    ArithDecoder decoder(data, budget);
    Contexts contexts(GenericContextCount(p.hTemplate), 0);
    for (int j = bitsPerPixel - 1; j >= 0; --j) {
        planes[static_cast<std::size_t>(j)] =
            p.mmr ? MmrPlane(p.gridWidth, p.gridHeight, data, offset)
                  : DecodeGenericRegion(g, decoder, contexts);
    }
    // Runs downwards because each plane needs the one above already undone. Coded bits 110 become
    // 1, 1^1 = 0, 0^0 = 0, which is 100, or 4.
    for (int j = bitsPerPixel - 2; j >= 0; --j) {
        std::span<uint8_t> lower = planes[static_cast<std::size_t>(j)].bytes();
        std::span<const uint8_t> upper = planes[static_cast<std::size_t>(j) + 1].bytes();
        for (std::size_t i = 0; i < lower.size(); ++i) {
            lower[i] = static_cast<uint8_t>(lower[i] ^ upper[i]);
        }
    }
    for (uint32_t mg = 0; mg < p.gridHeight; ++mg) {
        for (uint32_t ng = 0; ng < p.gridWidth; ++ng) {
            uint64_t gray = 0;
            for (int j = 0; j < bitsPerPixel; ++j) {
                gray |= static_cast<uint64_t>(planes[static_cast<std::size_t>(j)].Get(ng, mg)) << j;
            }
            // Values past the last pattern take the last one, as decoders commonly do.
            const Bitmap& pattern = p.patterns[std::min(gray, patternCount - 1)];
            // Cells are painted row by row, so where patterns overlap the order can affect the
            // result. Skipped cells come through here too, with value 0, but lie outside the
            // region.
            region.Compose(pattern.view(), cellX(mg, ng), cellY(mg, ng), p.combination);
        }
    }
    return region;
}

HalftoneRegionSegment DecodeHalftoneRegionSegment(std::span<const uint8_t> data,
                                                  std::span<const Bitmap> patterns,
                                                  DecisionBudget* budget) {
    ByteReader reader(data);
    HalftoneRegionSegment segment;
    segment.info = ReadRegionInfo(reader);
    const uint8_t flags = reader.U8();
    HalftoneParams p;
    p.width = segment.info.width;
    p.height = segment.info.height;
    p.mmr = (flags & 1) != 0;
    p.hTemplate = static_cast<uint8_t>((flags >> 1) & 3);
    p.enableSkip = (flags & 8) != 0;
    // The operator sits in bits 4 to 6: flags of 0x21 give MMR and operator 2.
    p.combination = CombinationOf((flags >> 4) & 7);
    p.defaultPixel = (flags & 0x80) != 0;
    p.gridWidth = reader.U32();
    p.gridHeight = reader.U32();
    // The grid origin is signed: 0xFFFFFF00 is -256, one pixel left of the region.
    p.gridX = static_cast<int32_t>(reader.U32());
    p.gridY = static_cast<int32_t>(reader.U32());
    p.stepX = reader.U16();
    p.stepY = reader.U16();
    p.patterns = patterns;
    DecisionBudget own;
    segment.bitmap = DecodeHalftoneRegion(p, reader.Rest(), budget != nullptr ? *budget : own);
    return segment;
}

} // namespace neld::host::t88
