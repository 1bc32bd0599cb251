// Scanline reader: hands the section's rows to the host one after the other, asking after
// each whether to go on, and resumes at the next call where it stopped.
#include <utility>

#include "image/decoder_branches.h"
#include "image/image_stream.h"
#include "interface/output_calls.h"

namespace neld {
namespace {

// False when a buffer could not be locked: no row can be read or written then.
bool LockRowBuffers(FilterProc* proc) {
    ImageState& image = proc->work.image;
    image.srcRow = LockAs<uint8_t>(image.srcRowBuffer);
    image.outRow = LockAs<uint8_t>(image.outRowBuffer);
    if (image.maskRowBuffer != 0) {
        image.maskRow = LockAs<uint8_t>(image.maskRowBuffer);
    }
    return image.srcRow != nullptr && image.outRow != nullptr &&
           (image.maskRowBuffer == 0 || image.maskRow != nullptr);
}

NeldStatus UnlockRowBuffers(FilterProc* proc, NeldStatus status) {
    ImageState& image = proc->work.image;
    SYSNativeUnlock(image.srcRowBuffer);
    SYSNativeUnlock(image.outRowBuffer);
    if (image.maskRowBuffer != 0) {
        SYSNativeUnlock(image.maskRowBuffer);
    }
    return status;
}

// After a failed lock: ends only the locks that were taken.
void UnlockLockedBuffers(FilterProc* proc) {
    ImageState& image = proc->work.image;
    const std::pair<NeldHandle, uint8_t*> buffers[] = {{image.srcRowBuffer, image.srcRow},
                                                       {image.outRowBuffer, image.outRow},
                                                       {image.maskRowBuffer, image.maskRow}};
    for (const auto& [handle, address] : buffers) {
        if (handle != 0 && address != nullptr) {
            SYSNativeUnlock(handle);
        }
    }
}

bool DecoderSucceeded(NeldStatus status) {
    return status == NeldOk || status == NeldEndOfData;
}

// The first call of a section decodes a JBIG2 or JPX image whole; a failure is reported and
// the rows come from whatever the decoder left.
NeldStatus DecodeWholeImage(HostIO* stream, FilterProc* proc) {
    switch (proc->descA.imageEncoding) {
    case EncodingJpx:
        if (!DecoderSucceeded(DecodeJpxImage(proc))) {
            OutReportError(proc, NeldErrData);
        }
        return HasJpxAlpha(proc) ? RelockJpxAlpha(proc) : NeldStatus{NeldOk};
    case EncodingJbig2:
        if (!DecoderSucceeded(DecodeJbig2Image(stream, proc))) {
            OutReportError(proc, NeldErrData);
        }
        return NeldOk;
    default:
        return NeldOk;
    }
}

enum class RowSource { Ready, EndOfData, Failed };

RowSource TakeSourceRow(HostIO* stream, FilterProc* proc, uint8_t* target) {
    switch (proc->descA.imageEncoding) {
    case EncodingJbig2:
        TakeJbig2Row(proc);
        return RowSource::Ready;
    case EncodingJpx:
        TakeJpxRow(proc);
        return RowSource::Ready;
    default:
        break;
    }
    const uint32_t size = proc->section.srcRowBytes;
    uint32_t count = SelectImage;
    const auto status = static_cast<uint16_t>(stream->read(stream, target, size, &count));
    if (status == NeldEndOfData) {
        // Bytes past a short last row keep what the buffer held.
        return count == 0 ? RowSource::EndOfData : RowSource::Ready;
    }
    return status == NeldOk && count == size ? RowSource::Ready : RowSource::Failed;
}

void DeliverRow(FilterProc* proc) {
    ImageState& image = proc->work.image;
    if (HasSeparateMask(proc->descA)) {
        MergeMaskRow(proc);
    } else if (HasJpxAlpha(proc)) {
        TakeJpxAlphaRow(proc);
        OutScanLineMasked(proc, image.outRow, image.maskRow, MaskFormPaired);
    } else {
        OutScanLine(proc, image.outRow);
    }
}

NeldStatus ReadRows(HostIO* stream, FilterProc* proc) {
    ImageState& image = proc->work.image;
    const DescriptorA& d = proc->descA;
    if (proc->save.rowsDelivered == 0) {
        if (const NeldStatus status = DecodeWholeImage(stream, proc); status != NeldOk) {
            return status;
        }
    }
    const bool plainCopy = RowIsPlainCopy(proc);
    uint8_t* rawTarget = plainCopy ? image.outRow : image.srcRow;
    for (;;) {
        // A position restored at or past the last row has nothing left to deliver; the decoded
        // buffers hold only `height` rows.
        if (image.sourceRow >= d.height) {
            OutBreak(proc, BreakSectionEnd);
            return NeldOk;
        }
        switch (TakeSourceRow(stream, proc, rawTarget)) {
        case RowSource::EndOfData:
            OutBreak(proc, BreakSectionEnd);
            return NeldEndOfData;
        case RowSource::Failed:
            OutReportError(proc, NeldErrData);
            return NeldErrData;
        case RowSource::Ready:
            break;
        }
        if ((d.hasDecode != 0 || proc->invertFlag != 0) && !ApplyDecode(proc)) {
            OutReportError(proc, NeldErrMemory);
            return NeldErrMemory;
        }
        if (!plainCopy && !ConvertRow(stream, proc)) {
            OutReportError(proc, NeldErrData);
            return NeldErrData;
        }
        DeliverRow(proc);
        ++proc->save.rowsDelivered;
        ++image.sourceRow;
        // The mask merge may have changed the height after a rescale.
        if (image.sourceRow == d.height) {
            OutBreak(proc, BreakSectionEnd);
            return NeldOk;
        }
        if (OutBreak(proc, BreakRow)) {
            return NeldOk;
        }
    }
}

} // namespace
} // namespace neld

extern "C" NeldStatus VwStreamRead(HostIO* stream, FilterProc* proc) {
    if (!neld::LockRowBuffers(proc)) {
        neld::UnlockLockedBuffers(proc);
        return NeldErrLock;
    }
    return neld::UnlockRowBuffers(proc, neld::ReadRows(stream, proc));
}
