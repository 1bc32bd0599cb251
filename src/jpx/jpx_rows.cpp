// Unpacking the rows of a decoded JPEG 2000 image into the image, mask and alpha buffers, and
// releasing everything the JPEG 2000 decoder holds.
#include "jpx/jpx_internal.h"

#include <algorithm>
#include <cstring>

#include "neld/decoders.h"
#include "neld/descriptor.h"
#include "neld/host_services.h"

namespace neld {

namespace {

// The sizes of one slot's rows, computed from its image at every call.
struct RowGeometry {
    uint32_t width;    // W, reference-grid columns
    uint16_t height;   // H
    uint32_t maxStep;  // maxV, rows per band
    uint32_t bits;     // bits per pixel of the unpacked rows
    uint32_t stride;   // S, band row stride
    uint32_t packed;   // R, packed bytes of one row
    uint32_t extras;   // k, components delivered as alpha
    uint32_t alphaRow; // A, alpha row stride
};

RowGeometry Measure(const jas_image_t* image, const uint32_t* header, uint32_t family) {
    const uint32_t alphaFlags = header[JpxHeaderAlpha];
    RowGeometry g{};
    const uint32_t n = jas_image_numcmpts(image);
    // The set-up's size, which covers the image where component 0's grid falls short of it.
    g.width = header[JpxHeaderWidth];
    g.height = static_cast<uint16_t>(header[JpxHeaderHeight]);
    g.maxStep = 1;
    for (uint32_t c = 0; c < n; ++c) {
        g.maxStep = std::max(g.maxStep, static_cast<uint32_t>(jas_image_cmptvstep(image, c)));
    }
    g.bits = static_cast<uint16_t>(n * jas_image_cmptprec(image, 0));
    if (g.bits > 24) {
        g.bits = family == FamilyCmyk ? 32 : 24;
    }
    // A gray component widened to a bitmap's depth makes rows wider than its precision says.
    g.bits = std::max(g.bits, header[JpxHeaderBits]);
    g.stride = JpxStride(g.width, g.bits);
    g.packed = (g.bits * g.width + 7) >> 3;
    g.extras = JpxExtraComponents(alphaFlags, n);
    g.alphaRow = JpxStride(g.width, 8 * g.extras);
    return g;
}

// A zeroed block of at least size bytes, used at the handle's own value; grown, never shrunk.
bool EnsureBand(NeldHandle& band, uint32_t& capacity, uint32_t size) {
    if (band != 0 && capacity >= size) {
        return true;
    }
    if (band != 0) {
        SYSNativeFree(band);
        band = 0;
        capacity = 0;
    }
    band = SYSNativeAlloc(size);
    if (band == 0) {
        return false;
    }
    std::memset(reinterpret_cast<void*>(band), 0, size);
    capacity = size;
    return true;
}

// Clears the rest of a buffer that a decode left short, so that the rows it never stored hand
// out no stale memory; a later call that resumes stores its rows over the cleared ones.
void ClearUnwritten(const JpxBuffer& buffer) {
    if (buffer.write != nullptr && buffer.end != nullptr && buffer.write < buffer.end) {
        std::memset(buffer.write, 0, static_cast<std::size_t>(buffer.end - buffer.write));
    }
}

void FreeBlock(NeldHandle handle) {
    if (handle != 0) {
        SYSNativeFree(handle);
    }
}

// Unpacks the slot's remaining rows into its buffers (see JPXVwStreamReadFunc).
NeldStatus UnpackRows(HostIO* /*io*/, int slotIndex, FilterProc* proc) {
    JpxState& jpx = proc->work.jpx;
    JpxDecoderSlot& slot = jpx.jpxDecoder[slotIndex];
    if (slot.image == nullptr) {
        return NeldErrData;
    }
    uint32_t row = jpx.jpxNextRow[slotIndex];
    uint32_t rowsInBand = jpx.jpxRowsInBand[slotIndex];
    uint32_t bandFirstRow = jpx.jpxBandFirstRow[slotIndex];
    const RowGeometry g =
        Measure(slot.image, jpx.jpxHeader[slotIndex], proc->descA.colorSpaceInfo.family);

    if (slot.matrix == nullptr) {
        slot.matrix = jas_seq2d_create(0, 0, static_cast<jas_matind_t>(g.width), 1);
    }
    if (!EnsureBand(jpx.jpxBandBuffer, jpx.jpxBandCapacity, g.stride * g.maxStep)) {
        return NeldErrMemory;
    }
    // Alpha band rows lie at the alpha row stride, so the band holds maxV whole strides.
    if (g.extras != 0 &&
        !EnsureBand(jpx.jpxAlphaBandBuffer, jpx.jpxAlphaBandCapacity, g.alphaRow * g.maxStep)) {
        return NeldErrMemory;
    }
    auto* band = reinterpret_cast<uint8_t*>(jpx.jpxBandBuffer);
    auto* alphaBand = g.extras != 0 ? reinterpret_cast<uint8_t*>(jpx.jpxAlphaBandBuffer) : nullptr;
    auto unpack = [&](uint32_t y, uint32_t place) {
        return jas_image_getscanlines_zarnex(
            slot.image, 0, static_cast<jas_image_coord_t>(y),
            static_cast<jas_image_coord_t>(g.width), 1, slot.matrix, band + place * g.stride,
            static_cast<long>(g.stride), alphaBand ? alphaBand + place * g.alphaRow : nullptr);
    };

    // After an interruption inside a band, its earlier rows are unpacked again so that the band
    // is whole before the next row (the unpacker may look at them), and the next row goes in
    // behind them. A band that drifted past maxV rows after failed rows is not caught up: the
    // next row starts a band of its own, so nothing is placed outside the buffer.
    if (g.maxStep > 1 && bandFirstRow != 0 && row % g.maxStep != 0) {
        if (row - bandFirstRow < g.maxStep) {
            for (uint32_t y = bandFirstRow; y < row; ++y) {
                const uint32_t place = y - bandFirstRow;
                if (g.bits == 1) {
                    std::memset(band + place * g.stride, 0, g.stride);
                }
                const int result = unpack(y, place);
                if (result < 0) {
                    return static_cast<NeldStatus>(result);
                }
            }
            rowsInBand = row - bandFirstRow;
        } else {
            rowsInBand = g.maxStep;
        }
    }

    int result = 0;
    // The image slot stores its announced stride, never more than the band row holds.
    const uint32_t imageBytes = std::min<uint32_t>(jpx.jpxImageStride, g.stride);
    // Every grid row keeps its place in the buffers: a failed row leaves its place zero, so the
    // rows after it, unpacked by a later call, land where the readers look for them.
    auto store = [](JpxBuffer& buffer, const uint8_t* from, uint32_t bytes, uint32_t advance) {
        if (from != nullptr) {
            std::memcpy(buffer.write, from, bytes);
        } else {
            std::memset(buffer.write, 0, bytes);
        }
        buffer.write += advance;
    };
    while (row < g.height) {
        if (rowsInBand >= g.maxStep) {
            bandFirstRow = row;
            rowsInBand = 0;
        }
        if (g.bits == 1) {
            std::memset(band, 0, g.stride * g.maxStep);
        }
        result = unpack(row, rowsInBand);
        ++row;
        const bool failed = result < 0;
        const uint8_t* unpacked = failed ? nullptr : band + rowsInBand * g.stride;
        const uint8_t* alphaRow =
            failed || alphaBand == nullptr ? nullptr : alphaBand + rowsInBand * g.alphaRow;
        if (slotIndex == 0) {
            store(jpx.jpxImageBuffer, unpacked, imageBytes, jpx.jpxImageStride);
        } else {
            store(jpx.jpxMaskBuffer, unpacked, g.packed, g.packed);
        }
        if (g.extras != 0) {
            store(jpx.jpxAlphaBuffer, alphaRow, g.alphaRow, g.alphaRow);
        }
        if (failed) {
            break;
        }
        ++rowsInBand;
    }
    jpx.jpxNextRow[slotIndex] = static_cast<uint16_t>(row);
    jpx.jpxRowsInBand[slotIndex] = rowsInBand;
    jpx.jpxBandFirstRow[slotIndex] = bandFirstRow;
    return static_cast<NeldStatus>(result);
}

} // namespace

} // namespace neld

extern "C" {

NeldStatus JPXVwStreamReadFunc(HostIO* io, uint32_t selector, FilterProc* proc) {
    using namespace neld;
    const int slotIndex = JpxSlot(selector);
    if (slotIndex < 0) {
        return NeldErrArgument;
    }
    const NeldStatus status = UnpackRows(io, slotIndex, proc);
    JpxState& jpx = proc->work.jpx;
    if (status != NeldOk) {
        ClearUnwritten(slotIndex == 0 ? jpx.jpxImageBuffer : jpx.jpxMaskBuffer);
        if (jpx.jpxHeader[slotIndex][JpxHeaderAlpha] != 0) {
            ClearUnwritten(jpx.jpxAlphaBuffer);
        }
    }
    return status;
}

NeldStatus JPXVwStreamCloseFunc(HostIO* /*io*/, FilterProc* proc) {
    using namespace neld;
    JpxState& jpx = proc->work.jpx;
    FreeBlock(jpx.jpxBandBuffer);
    FreeBlock(jpx.jpxAlphaBandBuffer);
    FreeBlock(jpx.jpxImageBuffer.handle);
    FreeBlock(jpx.jpxMaskBuffer.handle);
    FreeBlock(jpx.jpxAlphaBuffer.handle);
    for (JpxDecoderSlot& slot : jpx.jpxDecoder) {
        if (slot.image != nullptr) {
            jas_image_destroy(slot.image);
            jas_image_clearfmts();
        }
    }
    for (JpxDecoderSlot& slot : jpx.jpxDecoder) {
        if (slot.matrix != nullptr) {
            jas_matrix_destroy(slot.matrix);
        }
    }
    for (JpxDecoderSlot& slot : jpx.jpxDecoder) {
        if (slot.stream != nullptr) {
            jas_stream_close(slot.stream);
        }
    }
    return NeldOk;
}

} // extern "C"
