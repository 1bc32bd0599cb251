// Row-format helpers shared by the mask merge and the rescaler: 1-bit rows widened to bytes,
// byte rows copied to aligned rows, and the scale tables of a one-dimensional resampling. Each
// result is a host block that the caller owns.
#pragma once

#include <cstdint>

#include "interface/filter_proc.h"

namespace neld {

// Bytes of a row of w one-byte pixels: w (its low 29 bits) rounded up to a multiple of 4.
constexpr uint32_t Stride8(uint32_t width) {
    return ((width & 0x1FFFFFFFu) + 3) & ~3u;
}

// rows x Stride8(width) bytes: 255 for a set bit, 0 for a clear one; source rows are
// ceil(width / 8) bytes apart. 0 when no memory is left or the size does not fit 32 bits.
NeldHandle ExpandMaskBits(uint32_t width, uint32_t rows, const uint8_t* source);

// rows x Stride8(width) bytes, row r copied from source + r x maskRowBytes.
NeldHandle CopyMaskRows(uint32_t width, uint32_t rows, const uint8_t* source,
                        const FilterProc* proc);

// D target positions mapped onto S source positions, D + 1 entries in each array.
struct ScaleTable {
    uint32_t* index; // source position at or before the target position
    uint16_t* left;  // weight of source position index[t], 1 to 256 (0 in the last entry)
    uint16_t* right; // fraction of the way to the next source position, in 1/256
    uint32_t count;  // D + 1
    NeldHandle indexBlock;
    NeldHandle leftBlock;
    NeldHandle rightBlock;
    NeldHandle ownBlock;
};

// None (null) when S or D is 0 or memory is missing.
ScaleTable* BuildScaleTable(uint32_t sourcePositions, uint32_t targetPositions);
void FreeScaleTable(ScaleTable* table);

} // namespace neld
