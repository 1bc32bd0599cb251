// The image stream's internal pieces: row sizes, the row conversion, the mask merge and the
// announcement, shared by the section set-up and the scanline reader.
#pragma once

#include <cstdint>

#include "interface/filter_proc.h"
#include "neld/host_services.h"

namespace neld {

// Bytes of w pixels of `bits` bits, packed; in 64 bits so that callers can refuse sizes that do
// not fit the 32-bit fields.
constexpr uint64_t PackedBytes(uint64_t bits, uint64_t width) {
    return (bits * width + 7) / 8;
}
constexpr uint64_t AlignTo4(uint64_t bytes) {
    return (bytes + 3) & ~uint64_t{3};
}

// stride(b, w) of the row format: packed bytes rounded up to a multiple of 4, in 32 bits.
constexpr uint32_t Stride(uint32_t bits, uint32_t width) {
    return static_cast<uint32_t>(AlignTo4(PackedBytes(bits, width)));
}

// Raw image rows are read from the stream as they are delivered; decoded images hold theirs.
inline bool ReadsRowsFromStream(const DescriptorA& d) {
    return d.imageEncoding != EncodingJbig2 && d.imageEncoding != EncodingJpx;
}

inline bool HasSeparateMask(const DescriptorA& d) {
    return d.maskKind == MaskKindSoft || d.maskKind == MaskKindImage;
}

inline bool IsHostConverted(uint32_t family) {
    return family == FamilyHostConverted || family == FamilyHostConvertedAlt;
}

// An ICC-based space is handled as the device space of its component count (1, 3 or 4); any
// other count leaves it ICC-based.
inline void ResolveIccFamily(ColorSpaceInfo& space) {
    if (space.family != FamilyIccBased) {
        return;
    }
    switch (space.params.iccComponentCount) {
    case 4:
        space.family = FamilyCmyk;
        break;
    case 3:
        space.family = FamilyRgb;
        break;
    case 1:
        space.family = FamilyGray;
        break;
    default:
        break;
    }
}

template <typename T>
T* LockAs(NeldHandle handle) {
    return static_cast<T*>(SYSNativeLock(handle));
}

// Bytes of the source row that ConvertRow reads for this descriptor; the source buffer is made
// at least this long so that no descriptor makes the conversion read past it.
uint64_t ConversionSourceBytes(const FilterProc* proc);

// Applies the decode array (and the JBIG2 inversion) to the source row in place. False when no
// scratch memory could be obtained.
bool ApplyDecode(FilterProc* proc);

// Whether ConvertRow would only copy the source row to the output row. Such rows are read
// straight into the output row: the bytes past the source row are zero in both buffers, and a
// short read leaves the previous row's bytes in both, so the delivered bytes are the same.
bool RowIsPlainCopy(const FilterProc* proc);

// Fills the output row from the source row. False when the family needs 8 bits per component
// and the row has another depth.
bool ConvertRow(HostIO* stream, FilterProc* proc);

// Delivers the converted row with its row of the separate mask.
void MergeMaskRow(FilterProc* proc);

// Section type, bitmap header and palette.
void AnnounceBitmap(FilterProc* proc);

} // namespace neld
