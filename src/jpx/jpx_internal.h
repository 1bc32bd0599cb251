// What the JPEG 2000 set-up, row delivery and stream adapter share.
#pragma once

#include <jasper/jasper.h>

#include "interface/filter_proc.h"

namespace neld {

// Header block fields (32-bit words, in the order of the bitmap header record).
enum JpxHeaderField : unsigned {
    JpxHeaderSize = 0,
    JpxHeaderKind = 1,
    JpxHeaderWidth = 2,
    JpxHeaderHeight = 3,
    JpxHeaderWidthAgain = 4,
    JpxHeaderPlanes = 5,
    JpxHeaderBits = 6,
    JpxHeaderWord7 = 7,
    JpxHeaderAlpha = 10,
};

// Alpha flags: extra components beyond RGB (one, or more), a CMYK image's fifth component, or a
// gray image's second component.
enum : uint32_t {
    JpxAlphaRgbOne = 0x1001,
    JpxAlphaRgbMore = 0x1002,
    JpxAlphaCmyk = 0x1004,
    JpxAlphaGray = 0x1020,
    JpxAlphaRgbBits = 0x3,
    JpxAlphaCmykBit = 0x4,
    JpxAlphaGrayBit = 0x20,
};

// The components a slot delivers as alpha, by its alpha flags and component count n.
inline uint32_t JpxExtraComponents(uint32_t alphaFlags, uint32_t n) {
    if ((alphaFlags & JpxAlphaRgbBits) != 0) {
        return n - 3;
    }
    if ((alphaFlags & JpxAlphaCmykBit) != 0) {
        return n - 4;
    }
    return (alphaFlags & JpxAlphaGrayBit) != 0 ? n - 1 : 0;
}

// Slot of a selector: 0 image, 1 mask, -1 for any other.
inline int JpxSlot(uint32_t selector) {
    if (selector == SelectImage) {
        return 0;
    }
    return selector == SelectMask ? 1 : -1;
}

// The row stride of w pixels at b bits, rounded up to a multiple of 4 bytes, in 32 bits.
inline uint32_t JpxStride(uint32_t w, uint32_t b) {
    return (((w * b + 7) >> 3) + 3) & ~3u;
}

// The JasPer stream operations over a host stream, and the create-stream callback table.
extern const jas_stream_ops_t jpxStreamOps;
extern const jas_zarnex_create_stream_t jpxCreateCallbacks[1];

// A JasPer stream whose operations read from io; none when JasPer cannot make one.
jas_stream_t* OpenJpxStream(HostIO* io);

int JpxStreamRead(jas_stream_obj_t* obj, char* buffer, unsigned count);
int JpxStreamWrite(jas_stream_obj_t* obj, const char* buffer, unsigned count);
long JpxStreamSeek(jas_stream_obj_t* obj, long offset, int origin);
int JpxStreamClose(jas_stream_obj_t* obj);
void* JpxCreateHostStream(void** out);

} // namespace neld
