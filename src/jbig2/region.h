// Host decoder streams over one segment's data, and the composition of decoded bitmaps into
// the page.
#pragma once

#include "interface/filter_proc.h"

namespace neld {

struct JBIG2RegionSize {
    uint32_t width;
    uint32_t height;
};

// Opens jbig2Substream over the data of the segment in jbig2Header, which starts at io's
// position, and jbig2Decoder over it.
NeldStatus JBIG2OpenRegionDecoder(HostIO* io, FilterProc* proc);

// Closes the decoder stream and then the byte-range stream, those that are open.
void JBIG2CloseRegionDecoder(FilterProc* proc);

// ORs a bitmap (rows of (width + 7) / 8 bytes) into the page of jbig2Selector with its
// top-left pixel at column x, row y. A bitmap not wholly inside the page is dropped. Region
// combination operators are not applied: pages that need them are decoded by the host.
NeldStatus JBIG2ComposeRegion(JBIG2RegionSize size, const uint8_t* bits, int32_t x, int32_t y,
                              FilterProc* proc);

} // namespace neld
