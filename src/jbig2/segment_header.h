// Reading JBIG2 segment headers and big-endian integers from the host stream, one byte per
// host read, with the current selector in the count word.
#pragma once

#include "interface/filter_proc.h"

namespace neld {

// The segment types the filter reads; the dispatcher reports any other as unsupported.
enum SegmentType : uint8_t {
    SymbolDictionary = 0,
    ImmediateTextRegion = 6,
    ImmediateLosslessTextRegion = 7,
    ImmediateGenericRegion = 38,
    ImmediateLosslessGenericRegion = 39,
    PageInformation = 48,
    EndOfPage = 49,
    EndOfStripe = 50,
};

// The data length of a header that does not state it.
constexpr uint32_t LengthNotStated = 0xFFFFFFFF;

// One byte; *count receives the bytes delivered (0 or 1).
NeldStatus JBIG2ReadByte(HostIO* io, uint8_t* out, uint32_t* count, FilterProc* proc);

// A 4-byte big-endian value. All four reads are attempted even when one delivers nothing, so
// only *count tells a short read from a complete one.
NeldStatus JBIG2ReadUInt32(HostIO* io, uint32_t* out, uint32_t* count, FilterProc* proc);

// A 2-byte big-endian value; stops at the first read that fails or comes up short.
NeldStatus JBIG2ReadUInt16(HostIO* io, uint16_t* out, uint32_t* count, FilterProc* proc);

// Reads one segment header at the stream's position and marks it pending in the active page.
// Returns 0 with nothing pending after a short read of the fixed fields.
NeldStatus JBIG2ReadSegmentHeader(JBIG2SegmentHeader* header, HostIO* io, FilterProc* proc);

// Frees the header's referred-to list, leaving it empty.
void JBIG2ReleaseReferredSegments(JBIG2SegmentHeader* header);

} // namespace neld
