// Section set-up: reads the descriptors, chooses the output format, takes the row buffers and
// the whole mask, announces the bitmap and leaves the input at the first byte of the image data.
#include <algorithm>
#include <cstring>
#include <limits>

#include "image/decoder_branches.h"
#include "image/image_stream.h"
#include "interface/stream_lifecycle.h"

namespace neld {
namespace {

constexpr uint64_t MaxSize = std::numeric_limits<uint32_t>::max();

bool ReadBlock(HostIO* stream, void* block, uint32_t size, uint32_t selector) {
    uint32_t count = selector;
    const auto status = static_cast<uint16_t>(stream->read(stream, block, size, &count));
    return status == NeldOk && count == size;
}

// Samples per pixel that the converter of a family reads from the source row.
uint32_t ConverterComponents(uint32_t family) {
    switch (family) {
    case FamilyCmyk:
        return 4;
    case FamilyCalRgb:
    case FamilyLab:
        return 3;
    default:
        return 0;
    }
}

NeldStatus ChooseIndexedFormat(FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    SectionData& s = proc->section;
    const IndexedParams& indexed = d.colorSpaceInfo.params.indexed;
    // Handle 0 names no record: refused like a record that cannot be locked.
    if (indexed.baseColorSpace == 0) {
        return NeldErrData;
    }
    const auto* base = LockAs<const ColorSpaceInfo>(indexed.baseColorSpace);
    if (base == nullptr) {
        return NeldErrData;
    }
    const bool hostConvertedBase = base->family == FamilyHostConverted;
    SYSNativeUnlock(indexed.baseColorSpace);
    if (hostConvertedBase) {
        return NeldErrData;
    }
    if (d.imageEncoding == EncodingJpx) {
        s.outBitsPerPixel = std::min<uint16_t>(s.outBitsPerPixel, 24);
    } else {
        s.outBitsPerPixel = d.bitsPerComponent;
    }
    if (indexed.lookupHandle == 0) {
        return NeldErrData;
    }
    s.outputKind = BitmapKindIndexed;
    return NeldOk;
}

NeldStatus ChooseOutputFormat(FilterProc* proc) {
    DescriptorA& d = proc->descA;
    SectionData& s = proc->section;
    ResolveIccFamily(d.colorSpaceInfo);
    const uint32_t family = d.colorSpaceInfo.family;
    switch (family) {
    case FamilyIndexed:
        return ChooseIndexedFormat(proc);
    case FamilyRgb:
    case FamilyCmyk:
    case FamilyCalRgb:
    case FamilyCalGray:
    case FamilyLab:
    case FamilyHostConverted:
    case FamilyHostConvertedAlt:
        s.outputKind = BitmapKindRgb;
        s.outBitsPerPixel = 24;
        break;
    case FamilyGray:
        s.outputKind = d.grayOption != 0 ? BitmapKindGrayAlt : BitmapKindGray;
        if (d.bitsPerComponent == 1) {
            s.outputKind = d.stencilGray != 0 ? BitmapKindIndexed : BitmapKindBilevel;
        }
        break;
    default:
        break;
    }
    // A converter takes a fixed number of samples per pixel; a descriptor that gives fewer
    // would make it read past the source row.
    if (d.isImageMask == 0 && d.componentCount < ConverterComponents(family)) {
        return NeldErrData;
    }
    return NeldOk;
}

bool InvertedMaskSense(const DescriptorA& d) {
    if (d.maskKind == MaskKindSoft) {
        return (d.maskEncoding == EncodingJbig2 && d.imageEncoding != EncodingJbig2) ||
               (d.maskEncoding == EncodingRaw6 && d.maskOption == 0);
    }
    return d.maskEncoding == EncodingJbig2 || (d.maskEncoding != EncodingRaw6 && d.maskOption != 0);
}

void ChooseMaskMode(FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    SectionData& s = proc->section;
    if (HasSeparateMask(d)) {
        s.maskMode = InvertedMaskSense(d) ? MaskModeRowsInverted : MaskModeRows;
    } else if (d.maskKind == MaskKindColorKey) {
        if (d.colorSpaceInfo.family == FamilyIndexed) {
            s.maskMode = MaskModeTransparentIndex;
            s.transparentIndex = static_cast<uint16_t>(d.maskColor);
        } else {
            s.maskMode = MaskModeColorKey;
            s.colorKey = d.maskColor;
        }
    } else if (d.colorSpaceInfo.family == FamilyIndexed && d.isImageMask != 0) {
        s.outputKind = BitmapKindBilevel;
        s.maskMode = MaskModeTransparentIndex;
        s.transparentIndex = 1;
    } else if (s.outBitsPerPixel == 1 && d.stencilGray != 0) {
        s.maskMode = MaskModeTransparentIndex;
        s.transparentIndex = 1;
    } else {
        s.maskMode = MaskModeNone;
    }
}

// Sizes of the row and mask buffers, in 64 bits until they are known to fit.
struct BufferSizes {
    uint64_t srcRow;
    uint64_t outRow;
    uint64_t maskRow;
    uint64_t mask;
};

// Row sizes and the mask's sizes into the section data; false when one does not fit 32 bits.
bool ComputeSizes(FilterProc* proc, BufferSizes& sizes) {
    const DescriptorA& d = proc->descA;
    SectionData& s = proc->section;
    const bool indexedSamples =
        d.colorSpaceInfo.family == FamilyIndexed && d.imageEncoding != EncodingJpx;
    const uint64_t sampleBits =
        uint64_t{d.bitsPerComponent} * (indexedSamples ? 1u : d.componentCount);
    const uint64_t srcRowBytes = PackedBytes(sampleBits, d.width);
    const uint64_t outRowBytes = AlignTo4(PackedBytes(s.outBitsPerPixel, d.width));
    uint64_t maskRowBytes = 0;
    uint64_t maskBytes = 0;
    uint64_t maskBufferBytes = 0;
    if (HasSeparateMask(d)) {
        maskRowBytes =
            PackedBytes(uint64_t{d.maskBitsPerComponent} * d.maskComponentCount, d.maskWidth);
        maskBytes = maskRowBytes * d.maskHeight;
        maskBufferBytes = AlignTo4(maskRowBytes) * d.maskHeight;
    }
    s.srcRowBytes = static_cast<uint32_t>(srcRowBytes);
    s.outRowBytes = static_cast<uint32_t>(outRowBytes);
    s.maskRowBytes = static_cast<uint32_t>(maskRowBytes);
    s.maskBytes = static_cast<uint32_t>(maskBytes);

    sizes.srcRow = std::max({srcRowBytes, outRowBytes, ConversionSourceBytes(proc)});
    // An image mask's row holds one byte per pixel; it is padded like every delivered row,
    // because hosts read rows at their aligned stride.
    sizes.outRow = d.isImageMask != 0 ? AlignTo4(d.width) : outRowBytes;
    // Hosts read a mask row as one byte per pixel; a row of a format that is passed on
    // unchanged may be shorter, so the buffer holds at least that much, zeroed.
    sizes.maskRow =
        std::max<uint64_t>(maskRowBytes, HasSeparateMask(d) ? AlignTo4(d.maskWidth) : 0);
    sizes.mask = maskBufferBytes;
    return sizes.srcRow <= MaxSize && sizes.outRow <= MaxSize && sizes.maskRow <= MaxSize &&
           maskBytes <= MaxSize && sizes.mask <= MaxSize;
}

bool AllocateZeroed(NeldHandle& handle, uint64_t size) {
    handle = SYSNativeAlloc(static_cast<uint32_t>(size));
    if (handle == 0) {
        return false;
    }
    // Blocks arrive unzeroed: one that cannot be locked to be zeroed would hand the host
    // whatever it held, so it counts as memory not obtained.
    void* block = SYSNativeLock(handle);
    if (block == nullptr) {
        return false;
    }
    std::memset(block, 0, static_cast<std::size_t>(size));
    SYSNativeUnlock(handle);
    return true;
}

NeldStatus AllocateBuffers(FilterProc* proc, const BufferSizes& sizes) {
    ImageState& image = proc->work.image;
    const bool separateMask = HasSeparateMask(proc->descA);
    if (!AllocateZeroed(image.srcRowBuffer, sizes.srcRow) ||
        !AllocateZeroed(image.outRowBuffer, sizes.outRow) ||
        (separateMask && (!AllocateZeroed(image.maskRowBuffer, sizes.maskRow) ||
                          !AllocateZeroed(image.maskBuffer, sizes.mask)))) {
        ReleaseRowBuffers(proc);
        return NeldErrMemory;
    }
    return NeldOk;
}

NeldStatus ReadRawMask(HostIO* stream, FilterProc* proc) {
    uint32_t count = SelectMask;
    const auto status = static_cast<uint16_t>(
        stream->read(stream, proc->work.image.maskData, proc->section.maskBytes, &count));
    // A part that ends early leaves the rest of the mask zero; only a failed read refuses it.
    return status == NeldOk || status == NeldEndOfData ? NeldOk : NeldErrData;
}

NeldStatus ObtainMask(HostIO* stream, FilterProc* proc) {
    ImageState& image = proc->work.image;
    image.maskData = LockAs<uint8_t>(image.maskBuffer);
    if (image.maskData == nullptr) {
        return NeldErrData;
    }
    switch (proc->descA.maskEncoding) {
    case EncodingJbig2:
        return ObtainJbig2Mask(stream, proc);
    case EncodingJpx:
        return ObtainJpxMask(stream, proc);
    default:
        return ReadRawMask(stream, proc);
    }
}

NeldStatus SetUpSection(HostIO* stream, FilterProc* proc) {
    DescriptorA& d = proc->descA;
    if (!ReadBlock(stream, &proc->descA, DescriptorASize, SelectDescriptorA) ||
        !ReadBlock(stream, &proc->descB, DescriptorBSize, SelectDescriptorB)) {
        return NeldErrData;
    }

    if (d.imageEncoding == EncodingJbig2) {
        PrepareJbig2Image(stream, proc);
    } else if (d.imageEncoding == EncodingJpx) {
        PrepareJpxImage(stream, proc);
        d.bitsPerComponent = std::max<uint16_t>(d.bitsPerComponent, 8);
    }

    SectionData& s = proc->section;
    // In 32 bits: two 16-bit fields multiplied as int could overflow.
    s.outBitsPerPixel = static_cast<uint16_t>(uint32_t{d.bitsPerComponent} * d.componentCount);
    if (const NeldStatus status = ChooseOutputFormat(proc); status != NeldOk) {
        return status;
    }
    BufferSizes sizes{};
    const bool sizesFit = ComputeSizes(proc, sizes);
    ChooseMaskMode(proc);
    s.headerWord8 = 0;
    s.headerWord9 = 0;

    // Sizes beyond 32 bits are refused as memory that cannot be had, before anything is taken.
    if (std::max(s.srcRowBytes, s.outRowBytes) == 0 || !sizesFit) {
        return NeldErrMemory;
    }
    if (const NeldStatus status = AllocateBuffers(proc, sizes); status != NeldOk) {
        return status;
    }

    NeldStatus status = NeldOk;
    if (d.imageEncoding == EncodingJbig2) {
        status = SetUpJbig2Image(stream, proc);
    } else if (d.imageEncoding == EncodingJpx) {
        status = SetUpJpxImage(stream, proc);
    }
    if (status == NeldOk && HasSeparateMask(d)) {
        status = ObtainMask(stream, proc);
    }
    // Raw rows are read from the first byte of the image data on: where the stream cannot go
    // back there, every row would come from the wrong place.
    if (status == NeldOk && stream->seek(stream, SeekImageData, 0) != 0 && ReadsRowsFromStream(d)) {
        status = NeldErrData;
    }
    if (status != NeldOk) {
        ReleaseRowBuffers(proc);
        return status;
    }

    AnnounceBitmap(proc);
    proc->save.rowsDelivered = 0;
    return NeldOk;
}

} // namespace
} // namespace neld

extern "C" NeldStatus VwStreamSection(HostIO* stream, FilterProc* proc) {
    return neld::SetUpSection(stream, proc);
}
