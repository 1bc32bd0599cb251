// Mask merge: each image row goes to the host with its row of the separate mask. When image
// and mask differ in size, the rows are collected instead, and after the last one either
// bitmap is rescaled to the other's size and the whole image is delivered at once.
#include <algorithm>
#include <cstring>

#include "image/image_stream.h"
#include "image/rescale.h"
#include "image/row_format.h"
#include "interface/output_calls.h"

namespace neld {
namespace {

enum class MaskFormat { OneBit, EightBit, Other };

MaskFormat FormatOf(const DescriptorA& d) {
    if (d.maskComponentCount == 1 && d.maskBitsPerComponent == 1) {
        return MaskFormat::OneBit;
    }
    if (d.maskComponentCount == 1 && d.maskBitsPerComponent == 8) {
        return MaskFormat::EightBit;
    }
    return MaskFormat::Other;
}

// Bytes of one row of the whole mask as it is stored.
uint32_t StoredMaskRowBytes(const DescriptorA& d) {
    return static_cast<uint32_t>(
        PackedBytes(uint32_t{d.maskBitsPerComponent} * d.maskComponentCount, d.maskWidth));
}

uint32_t ImageStride(const DescriptorA& d) {
    return Stride(uint32_t{d.bitsPerComponent} * d.componentCount, d.width);
}

// Mask modes whose masks are widened to a byte per pixel: bit 0 (rows) and bit 5.
constexpr uint16_t WideningModes = 0x21;
// The mode bit that makes the whole-image delivery pass form 32 instead of bit 0.
constexpr uint16_t WholeImageForm32 = 0x20;

// Only 1-bit and 8-bit masks are widened, and only under a widening mode.
bool WidensMask(const FilterProc* proc) {
    return (proc->section.maskMode & WideningModes) != 0 &&
           FormatOf(proc->descA) != MaskFormat::Other;
}

// rows of widened mask bytes, or 0 when the format is not widened or there is no memory.
NeldHandle WidenMask(const FilterProc* proc, uint32_t rows, const uint8_t* source) {
    const DescriptorA& d = proc->descA;
    switch (FormatOf(d)) {
    case MaskFormat::OneBit:
        return ExpandMaskBits(d.maskWidth, rows, source);
    case MaskFormat::EightBit:
        return CopyMaskRows(d.maskWidth, rows, source, proc);
    default:
        return 0;
    }
}

void Invert(uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(~bytes[i]);
    }
}

void FreeScaledImage(ImageState& image) {
    if (image.scaledImage != nullptr) {
        SYSNativeFree(reinterpret_cast<NeldHandle>(image.scaledImage));
        image.scaledImage = nullptr;
    }
}

// Rows of the same size as the mask: delivered one by one with their widened mask row.
void DeliverPairedRow(FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    ImageState& image = proc->work.image;
    uint8_t* mask = image.maskRow;
    // A row that is not widened holds maskRowBytes bytes; the inversion stays inside it.
    uint32_t invertBytes = std::min(d.maskWidth, proc->section.maskRowBytes);
    NeldHandle owned = 0;
    if (WidensMask(proc)) {
        owned = WidenMask(proc, 1, image.maskRow);
        if (owned == 0) {
            // The row is lost: the host hears of it, though the read goes on.
            OutReportError(proc, NeldErrMemory);
            return;
        }
        mask = reinterpret_cast<uint8_t*>(owned);
        invertBytes = d.maskWidth;
    }
    if (proc->invertFlag != 0) {
        Invert(mask, invertBytes);
    }
    OutScanLineMasked(proc, image.outRow, mask, MaskFormPaired);
    if (owned != 0) {
        SYSNativeFree(owned);
    }
}

// The converted row into the collected image; false when the image cannot be held.
bool CollectRow(FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    ImageState& image = proc->work.image;
    const uint32_t stride = ImageStride(d);
    if (image.scaledImage == nullptr) {
        const uint64_t size = uint64_t{stride} * d.height;
        if (size > UINT32_MAX) {
            return false;
        }
        const NeldHandle block = SYSNativeAlloc(static_cast<uint32_t>(size));
        if (block == 0) {
            return false;
        }
        image.scaledImage = reinterpret_cast<uint8_t*>(block);
        // Rows that could not be collected are delivered as zeros, never as stale memory.
        std::memset(image.scaledImage, 0, static_cast<std::size_t>(size));
    }
    // An image mask's output row holds one byte per pixel, fewer than outRowBytes may say
    // when the descriptor gives it more components or bits.
    const uint64_t outRowHeld =
        d.isImageMask != 0 ? AlignTo4(d.width) : uint64_t{proc->section.outRowBytes};
    std::memcpy(image.scaledImage + uint64_t{image.sourceRow} * stride, image.outRow,
                static_cast<std::size_t>(std::min<uint64_t>(stride, outRowHeld)));
    return true;
}

// After the last row: one bitmap rescaled to the other's size, then every row delivered.
void DeliverWholeImage(FilterProc* proc) {
    DescriptorA& d = proc->descA;
    ImageState& image = proc->work.image;
    const SectionData& s = proc->section;
    const int32_t form =
        (s.maskMode & WholeImageForm32) != 0 ? 32 : static_cast<int32_t>(s.maskMode & 1u);

    // Only widened 1-bit and 8-bit masks have the layout the rescale and the delivery use, and
    // only stored rows that hold a whole converted row can be delivered from the collection.
    const uint32_t imageBits = uint32_t{d.bitsPerComponent} * d.componentCount;
    if (!WidensMask(proc) || ImageStride(d) < s.outRowBytes || d.isImageMask != 0) {
        FreeScaledImage(image);
        return;
    }
    ScaleBitmap mask{WidenMask(proc, d.maskHeight, image.maskData), 0, 8, d.maskWidth,
                     d.maskHeight};
    if (mask.bits == 0) {
        OutReportError(proc, NeldErrMemory);
        FreeScaledImage(image);
        return;
    }
    if (proc->invertFlag != 0) {
        for (uint32_t r = 0; r < d.maskHeight; ++r) {
            Invert(reinterpret_cast<uint8_t*>(mask.bits) + uint64_t{r} * Stride8(d.maskWidth),
                   d.maskWidth);
        }
    }

    uint32_t status = NeldOk;
    const ScaleBitmap imageSize{0, 0, 0, d.width, d.height};
    if (d.width < d.maskWidth || d.height < d.maskHeight) {
        if (imageBits > 24) {
            status = NeldErrArgument;
        } else if (imageBits == 1) {
            status = RescaleBitmap(proc, &mask, &imageSize, mask.bitsPerPixel);
        } else {
            ScaleBitmap collected{reinterpret_cast<NeldHandle>(image.scaledImage), 0, imageBits,
                                  d.width, d.height};
            const ScaleBitmap maskSize{0, 0, 0, d.maskWidth, d.maskHeight};
            status = RescaleBitmap(proc, &collected, &maskSize, imageBits);
            if (status == NeldOk) {
                image.scaledImage = reinterpret_cast<uint8_t*>(collected.bits);
                d.width = d.maskWidth;
                d.height = d.maskHeight;
                image.sourceRow = d.maskHeight - 1;
            }
        }
    }
    if (d.width > mask.width || d.height > mask.height) {
        status = RescaleBitmap(proc, &mask, &imageSize, mask.bitsPerPixel);
    }
    if (status == NeldOk) {
        d.maskWidth = mask.width;
        d.maskHeight = mask.height;
        proc->rescalePending = 0;
        const uint32_t imageStride = ImageStride(d);
        const uint32_t maskStride = Stride(mask.bitsPerPixel, mask.width);
        for (uint32_t r = 0; r < d.height; ++r) {
            OutScanLineMasked(proc, image.scaledImage + uint64_t{r} * imageStride,
                              reinterpret_cast<uint8_t*>(mask.bits) + uint64_t{r} * maskStride,
                              form);
        }
    } else if (status == NeldErrMemory) {
        // The whole image is lost for want of memory; an image of a depth that is not rescaled
        // ends as it always has, without a report.
        OutReportError(proc, NeldErrMemory);
    }
    FreeScaledImage(image);
    SYSNativeFree(mask.bits);
}

} // namespace

void MergeMaskRow(FilterProc* proc) {
    const DescriptorA& d = proc->descA;
    ImageState& image = proc->work.image;
    const uint32_t storedRowBytes = StoredMaskRowBytes(d);
    // An image taller than its mask has no mask row of its own past the mask's last row.
    if (proc->save.rowsDelivered < d.maskHeight) {
        std::memcpy(image.maskRow,
                    image.maskData + uint64_t{proc->save.rowsDelivered} * storedRowBytes,
                    std::min(storedRowBytes, proc->section.maskRowBytes));
    }
    if (d.width != d.maskWidth || d.height != d.maskHeight) {
        proc->rescalePending = 1;
    }
    if (proc->rescalePending == 0) {
        DeliverPairedRow(proc);
        return;
    }
    if (!CollectRow(proc)) {
        OutReportError(proc, NeldErrMemory);
        return;
    }
    if (image.sourceRow + 1 == d.height) {
        DeliverWholeImage(proc);
    }
}

} // namespace neld
