/*
 * Prepares what the mask merge and the rescaler work on: masks widened to one byte per pixel, and
 * the tables that map target positions to source positions. The widened masks are new blocks with
 * rows at Stride8(width), which the caller frees; 0 means that there was no memory or the size
 * passed 32 bits. A scale table holds a source index and two weights out of 256 for each target
 * position, and goes back through FreeScaleTable.
 */
#include "image/row_format.h"

#include <cstring>
#include <initializer_list>

#include "image/image_stream.h"

namespace neld {
namespace {

// A block of rows x rowBytes bytes, or 0 when it cannot be had or its size passes 32 bits.
NeldHandle AllocateRows(uint32_t rows, uint32_t rowBytes) {
    const uint64_t size = uint64_t{rows} * rowBytes;
    if (size > UINT32_MAX) {
        return 0;
    }
    return SYSNativeAlloc(static_cast<uint32_t>(size));
}

} // namespace

// Source rows are packed without padding, the highest bit first: at width 10 they are 2 bytes
// apart, and pixel 9 is bit 6 of the second byte.
NeldHandle ExpandMaskBits(uint32_t width, uint32_t rows, const uint8_t* source) {
    const uint32_t stride = Stride8(width);
    const NeldHandle block = AllocateRows(rows, stride);
    if (block == 0 || rows == 0) {
        return block;
    }
    auto* target = reinterpret_cast<uint8_t*>(block);
    const auto sourceStride = static_cast<uint32_t>(PackedBytes(1, width));
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* in = source + uint64_t{r} * sourceStride;
        uint8_t* out = target + uint64_t{r} * stride;
        for (uint32_t i = 0; i < width; ++i) {
            out[i] = ((in[i / 8] >> (7 - i % 8)) & 1u) != 0 ? 255 : 0;
        }
    }
    return block;
}

NeldHandle CopyMaskRows(uint32_t width, uint32_t rows, const uint8_t* source,
                        const FilterProc* proc) {
    const uint32_t stride = Stride8(width);
    const NeldHandle block = AllocateRows(rows, stride);
    if (block == 0 || rows == 0) {
        return block;
    }
    auto* target = reinterpret_cast<uint8_t*>(block);
    // The source step comes from the section, not from width as in ExpandMaskBits.
    const uint32_t sourceStride = proc->section.maskRowBytes;
    for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(target + uint64_t{r} * stride, source + uint64_t{r} * sourceStride, width);
    }
    return block;
}

ScaleTable* BuildScaleTable(uint32_t sourcePositions, uint32_t targetPositions) {
    if (sourcePositions == 0 || targetPositions == 0) {
        return nullptr;
    }
    const NeldHandle own = SYSNativeAlloc(sizeof(ScaleTable));
    if (own == 0) {
        return nullptr;
    }
    auto* table = reinterpret_cast<ScaleTable*>(own);
    // The zeroed handles let FreeScaleTable run after any later failure, skipping the blocks that
    // were not obtained.
    std::memset(table, 0, sizeof *table);
    table->ownBlock = own;
    const uint64_t count = uint64_t{targetPositions} + 1;
    if (count * 4 > UINT32_MAX) {
        FreeScaleTable(table);
        return nullptr;
    }
    table->count = static_cast<uint32_t>(count);
    table->indexBlock = SYSNativeAlloc(static_cast<uint32_t>(count * 4));
    // A weight can be 256, one more than a byte holds, hence two bytes per entry.
    table->leftBlock = SYSNativeAlloc(static_cast<uint32_t>(count * 2));
    table->rightBlock = SYSNativeAlloc(static_cast<uint32_t>(count * 2));
    if (table->indexBlock == 0 || table->leftBlock == 0 || table->rightBlock == 0) {
        FreeScaleTable(table);
        return nullptr;
    }
    table->index = reinterpret_cast<uint32_t*>(table->indexBlock);
    table->left = reinterpret_cast<uint16_t*>(table->leftBlock);
    table->right = reinterpret_cast<uint16_t*>(table->rightBlock);
    // The quotient first, then the product, both in double precision: the weights depend on
    // that order.
    const double q = static_cast<double>(sourcePositions) / static_cast<double>(targetPositions);
    for (uint32_t t = 0; t < targetPositions; ++t) {
        const uint32_t scaled = 256u * t;
        // p is the source position in 256ths. For 5 to 2, q is 2.5 and t = 1 gives p = 640: index
        // 2, right 128, left 128.
        const auto p = static_cast<uint64_t>(static_cast<double>(scaled) * q);
        table->right[t] = static_cast<uint16_t>(p % 256);
        table->index[t] = static_cast<uint32_t>(p) / 256;
        table->left[t] = static_cast<uint16_t>(256 - table->right[t]);
    }
    // Reduce reads entry t + 1, so the last position needs one after it; repeating the index tells
    // it to take a single sample.
    table->index[targetPositions] = table->index[targetPositions - 1];
    table->left[targetPositions] = 0;
    table->right[targetPositions] = 0;
    return table;
}

void FreeScaleTable(ScaleTable* table) {
    if (table == nullptr) {
        return;
    }
    for (NeldHandle block : {table->indexBlock, table->leftBlock, table->rightBlock}) {
        if (block != 0) {
            SYSNativeFree(block);
        }
    }
    // The table itself lies in this block, so it goes last, after its other handles have been
    // read.
    SYSNativeFree(table->ownBlock);
}

} // namespace neld
