// The JPEG 2000 decoder's region of the instance record. Arrays of two are indexed by slot:
// 0 for the image, 1 for the mask.
#pragma once

#include <cstdint>

#include <jasper/jasper.h>

#include "neld/host_io.h"
#include "neld/types.h"

struct JpxDecoderSlot {
    jas_stream_t* stream;
    jas_image_t* image;
    jas_matrix_t* matrix; // one row of scratch for the unpacker
};

// A block of the host allocator, the locked address at which the next row is stored, and the
// end of the block: the rows a decode leaves unwritten are cleared up to it.
struct JpxBuffer {
    NeldHandle handle;
    uint8_t* write;
    uint8_t* end;
};

constexpr unsigned JpxHeaderWords = 13;

struct JpxState {
    uint32_t jpxSavedPosition;
    uint16_t jpxNextRow[2];
    uint32_t jpxRowsInBand[2];
    uint32_t jpxBandFirstRow[2];
    uint16_t jpxImageStride;
    NeldHandle jpxBandBuffer;      // used at the handle's own value
    NeldHandle jpxAlphaBandBuffer; // likewise
    uint32_t jpxBandCapacity;
    uint32_t jpxAlphaBandCapacity;
    JpxBuffer jpxImageBuffer;
    JpxBuffer jpxMaskBuffer;
    JpxBuffer jpxAlphaBuffer;
    uint32_t jpxAlphaBufferSize;
    uint32_t jpxAlphaStride;
    HostIO* jpxDataStream;
    JpxDecoderSlot jpxDecoder[2];
    uint32_t jpxHeader[2][JpxHeaderWords];
};
