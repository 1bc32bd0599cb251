// Bitmap announcement: the section type, the bitmap header record and the palette, read from
// the section data that the set-up chose.
#include <algorithm>
#include <array>
#include <limits>

#include "colour/converters.h"
#include "image/decoder_branches.h"
#include "image/image_stream.h"
#include "interface/output_calls.h"

namespace neld {
namespace {

// Raw and JPX images narrower or shorter than their separate mask are announced at the mask's
// size when the rows are delivered at that size: when the collected image can be brought to
// the mask, which 8-bit pixels can in any direction and 3- and 24-bit pixels only where the
// mask is larger both ways. Otherwise the mask is brought to the image, which keeps its size
// (a 1-bit image always does). True when the enlargement applies.
bool EnlargeToMask(const FilterProc* proc, BitmapHeader& header) {
    const DescriptorA& d = proc->descA;
    const auto pixelBits = static_cast<uint16_t>(uint32_t{d.componentCount} * d.bitsPerComponent);
    if (!HasSeparateMask(d) || !(d.width < d.maskWidth || d.height < d.maskHeight)) {
        return false;
    }
    const bool growsBothWays = d.width < d.maskWidth && d.height < d.maskHeight;
    if (!(pixelBits == 8 || ((pixelBits == 24 || pixelBits == 3) && growsBothWays))) {
        return false;
    }
    header.bitmapWidth = d.maskWidth;
    header.bitmapHeight = d.maskHeight;
    return true;
}

void FillRawHeader(const FilterProc* proc, BitmapHeader& header) {
    const DescriptorA& d = proc->descA;
    const SectionData& s = proc->section;
    header.bitmapKind = s.outputKind;
    if (d.imageEncoding == EncodingRaw3) {
        header.bitmapKind |= BitmapFlag80;
    } else if (d.imageEncoding == EncodingRaw6) {
        header.bitmapKind |= BitmapFlag200;
    }
    header.bitmapWidth = d.width;
    header.bitmapHeight = d.height;
    header.bitsPerPixel = d.isImageMask != 0 ? 8 : s.outBitsPerPixel;
    if (EnlargeToMask(proc, header) &&
        static_cast<uint16_t>(uint32_t{d.componentCount} * d.bitsPerComponent) <= 8) {
        header.bitsPerPixel = 8;
    }
    header.rowWidth = header.bitmapWidth;
    header.planeCount = 1;
    header.headerVariant = 1;
    header.headerWord8 = s.headerWord8;
    header.headerWord9 = s.headerWord9;
    header.bitmapMaskMode = s.maskMode;
    header.bitmapColorKey = s.colorKey;
    header.bitmapTransparentIndex = s.transparentIndex;
}

void FillDecodedJbig2Header(const FilterProc* proc, BitmapHeader& header) {
    const DescriptorA& d = proc->descA;
    const SectionData& s = proc->section;
    header.bitmapKind = BitmapKindBilevel;
    FillJbig2Header(proc, &header);
    header.planeCount = 1;
    header.headerVariant = 1;
    if (d.isImageMask != 0) {
        header.bitsPerPixel = 8;
        header.bitmapMaskMode = MaskModeTransparentIndex;
        header.bitmapTransparentIndex = 1;
    } else {
        if (IsHostConverted(d.colorSpaceInfo.family)) {
            header.bitmapKind = s.outputKind;
        }
        header.bitsPerPixel = s.outBitsPerPixel;
        header.bitmapMaskMode = s.maskMode;
        header.bitmapTransparentIndex = 0;
    }
}

void FillDecodedJpxHeader(const FilterProc* proc, BitmapHeader& header) {
    const SectionData& s = proc->section;
    FillJpxHeader(proc, &header);
    if (IsHostConverted(proc->descA.colorSpaceInfo.family)) {
        header.bitmapKind = s.outputKind;
        header.bitsPerPixel = s.outBitsPerPixel;
    }
    header.bitmapKind |= BitmapFlag100;
    header.bitmapMaskMode = s.maskMode;
    EnlargeToMask(proc, header);
    header.rowWidth = header.bitmapWidth;
    header.planeCount = 1;
}

void TwoEntryPalette(const FilterProc* proc, const std::array<uint8_t, 3>& first,
                     const std::array<uint8_t, 3>& second) {
    OutPaletteBegin(proc);
    OutPaletteEntry(proc, first[0], first[1], first[2]);
    OutPaletteEntry(proc, second[0], second[1], second[2]);
    OutPaletteEnd(proc);
}

// A set JBIG2 pixel shows jbig2Color unless the image is inverted.
void Jbig2Palette(const FilterProc* proc) {
    const uint32_t colour = proc->descA.jbig2Color;
    const std::array<uint8_t, 3> set = {static_cast<uint8_t>(colour),
                                        static_cast<uint8_t>(colour >> 8),
                                        static_cast<uint8_t>(colour >> 16)};
    const std::array<uint8_t, 3> clear = {static_cast<uint8_t>(~set[0]),
                                          static_cast<uint8_t>(~set[1]),
                                          static_cast<uint8_t>(~set[2])};
    if (proc->invertFlag == 0) {
        TwoEntryPalette(proc, clear, set);
    } else {
        TwoEntryPalette(proc, set, clear);
    }
}

// Bytes of one base pixel in the lookup table; 0 for a base the palette cannot convert.
uint32_t LookupPixelBytes(uint32_t baseFamily) {
    switch (baseFamily) {
    case FamilyRgb:
    case FamilyCalRgb:
    case FamilyLab:
        return 3;
    case FamilyGray:
    case FamilyCalGray:
        return 1;
    case FamilyCmyk:
        return 4;
    default:
        return 0;
    }
}

void ConvertLookupPixel(FilterProc* proc, const ColorSpaceInfo& base, const uint8_t* pixel,
                        std::array<uint8_t, 3>& rgb) {
    const ColourParams* params = &base.params.colour;
    switch (base.family) {
    case FamilyRgb:
        rgb = {pixel[0], pixel[1], pixel[2]};
        break;
    case FamilyGray:
        rgb = {pixel[0], pixel[0], pixel[0]};
        break;
    case FamilyCmyk:
        CmykToRgb(pixel, rgb.data(), 255, proc);
        break;
    case FamilyCalRgb:
        CalRgbToRgb(pixel, rgb.data(), params, 255, proc);
        break;
    case FamilyCalGray:
        CalGrayToRgb(pixel, rgb.data(), params, 255, proc);
        break;
    case FamilyLab:
        LabToRgb(pixel, rgb.data(), params, 255, proc);
        break;
    default:
        break;
    }
}

void IndexedPalette(FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    const IndexedParams& indexed = d.colorSpaceInfo.params.indexed;
    if (indexed.baseColorSpace == 0) {
        return;
    }
    auto* base = LockAs<ColorSpaceInfo>(indexed.baseColorSpace);
    if (base == nullptr) {
        return;
    }
    ResolveIccFamily(*base);
    const bool inlineTable = indexed.lookupHandle == 1;
    const uint8_t* lookup =
        inlineTable ? indexed.lookupInline : LockAs<const uint8_t>(indexed.lookupHandle);
    if (lookup == nullptr) {
        SYSNativeUnlock(indexed.baseColorSpace);
        return;
    }
    // The inline table holds 100 bytes; entries past them are not read and repeat the running
    // colour, as entries of a base that cannot be converted do. A table behind a handle is the
    // host's and is taken to hold every entry.
    const uint64_t lookupLimit =
        inlineTable ? sizeof(indexed.lookupInline) : std::numeric_limits<uint64_t>::max();
    const uint32_t depthEntries =
        d.bitsPerComponent < 16 ? (1u << d.bitsPerComponent) & 0xFFFFu : 0u;
    const uint32_t entries = std::min<uint32_t>(depthEntries, indexed.entryCount);
    const uint32_t pixelBytes = LookupPixelBytes(base->family);

    OutPaletteBegin(proc);
    std::array<uint8_t, 3> running = {128, 128, 128};
    uint64_t offset = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (pixelBytes != 0 && offset + pixelBytes <= lookupLimit) {
            ConvertLookupPixel(proc, *base, lookup + offset, running);
            offset += pixelBytes;
        }
        OutPaletteEntry(proc, running[0], running[1], running[2]);
    }
    OutPaletteEnd(proc);
    SYSNativeUnlock(indexed.baseColorSpace);
    if (indexed.lookupHandle > 1) {
        SYSNativeUnlock(indexed.lookupHandle);
    }
}

void AnnouncePalette(FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    if (d.imageEncoding == EncodingJbig2) {
        Jbig2Palette(proc);
    } else if (d.colorSpaceInfo.family == FamilyIndexed) {
        IndexedPalette(proc);
    } else if (proc->section.outBitsPerPixel == 1 && d.stencilGray != 0) {
        const auto g = static_cast<uint8_t>(d.stencilGray);
        TwoEntryPalette(proc, {g, g, g}, {255, 255, 255});
    }
}

} // namespace

void AnnounceBitmap(FilterProc* proc) {
    OutSectionType(proc, SectionKindBitmap);
    BitmapHeader header{};
    header.headerSize = sizeof(BitmapHeader);
    switch (proc->descA.imageEncoding) {
    case EncodingJbig2:
        FillDecodedJbig2Header(proc, header);
        break;
    case EncodingJpx:
        FillDecodedJpxHeader(proc, header);
        break;
    default:
        FillRawHeader(proc, header);
        break;
    }
    OutBitmapHeader(proc, &header);
    AnnouncePalette(proc);
}

} // namespace neld
