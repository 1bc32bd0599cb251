// The JPX branches of the image stream: the host's JPEG 2000 streams handed to the decoder, its
// header and buffers read back as rows.
#include <algorithm>
#include <cstring>

#include "image/decoder_branches.h"
#include "image/image_stream.h"
#include "jpx/jpx_internal.h"
#include "neld/decoders.h"
#include "neld/host_services.h"

namespace neld {

namespace {

bool DecoderSucceeded(NeldStatus status) {
    return status == NeldOk || status == NeldEndOfData;
}

// Rows the decoded image holds: its header's height.
uint32_t DecodedRows(const JpxState& jpx) {
    return jpx.jpxHeader[0][3];
}

// The decoder's size is component 0's size times its steps, which overshoots an image whose
// size is not a multiple of the steps; rows are delivered at the descriptor's size, so the
// announcement never claims more.
uint32_t Announced(uint32_t decoded, uint32_t described) {
    return described != 0 ? std::min(decoded, described) : decoded;
}
uint32_t AnnouncedWidth(const FilterProc* proc) {
    return Announced(proc->work.jpx.jpxHeader[0][2], proc->descA.width);
}

} // namespace

// The host's status is not examined: without an answer there is no data stream, and the set-up
// refuses the image.
void PrepareJpxImage(HostIO* stream, FilterProc* proc) {
    JpxState& jpx = proc->work.jpx;
    std::memset(&jpx, 0, sizeof jpx);
    HostIO* data = nullptr;
    stream->getInfo(stream, InfoJpxImageStream, &data);
    jpx.jpxDataStream = data;
}

NeldStatus SetUpJpxImage(HostIO* /*stream*/, FilterProc* proc) {
    JpxState& jpx = proc->work.jpx;
    if (jpx.jpxDataStream == nullptr ||
        JPXVwStreamSectionFunc(jpx.jpxDataStream, SelectImage, proc) != NeldOk) {
        return NeldErrData;
    }
    // The host reads each delivered row at the announced size, and the rows are made in a
    // buffer sized from the descriptor: data deeper than the descriptor says (a gray image whose
    // JPEG 2000 data is RGB, say) cannot be delivered.
    const uint32_t announcedBits = IsHostConverted(proc->descA.colorSpaceInfo.family)
                                       ? proc->section.outBitsPerPixel
                                       : jpx.jpxHeader[0][6];
    if (JpxStride(AnnouncedWidth(proc), announcedBits) > proc->section.outRowBytes) {
        return NeldErrData;
    }
    if (jpx.jpxHeader[0][10] == 0) {
        return NeldOk;
    }
    // The alpha rows travel as mask rows.
    ImageState& image = proc->work.image;
    proc->section.maskMode = 1;
    proc->section.maskRowBytes = jpx.jpxAlphaStride;
    if (image.maskRowBuffer != 0) {
        SYSNativeFree(image.maskRowBuffer);
    }
    image.maskRowBuffer = SYSNativeAlloc(proc->section.maskRowBytes);
    return image.maskRowBuffer != 0 ? NeldOk : NeldErrMemory;
}

NeldStatus ObtainJpxMask(HostIO* stream, FilterProc* proc) {
    HostIO* maskStream = nullptr;
    if (stream->getInfo(stream, InfoJpxMaskStream, &maskStream) != 0 || maskStream == nullptr) {
        return NeldErrData;
    }
    if (JPXVwStreamSectionFunc(maskStream, SelectMask, proc) != NeldOk ||
        !DecoderSucceeded(JPXVwStreamReadFunc(maskStream, SelectMask, proc))) {
        return NeldErrData;
    }
    // Never more than the decoded rows hold; the rest of the mask stays zero.
    const JpxBuffer& decoded = proc->work.jpx.jpxMaskBuffer;
    const auto* start = reinterpret_cast<const uint8_t*>(decoded.handle);
    const auto held = static_cast<uint32_t>(decoded.write - start);
    std::memcpy(proc->work.image.maskData, start, std::min(proc->section.maskBytes, held));
    return NeldOk;
}

void FillJpxHeader(const FilterProc* proc, BitmapHeader* header) {
    const uint32_t* words = proc->work.jpx.jpxHeader[0];
    auto* out = reinterpret_cast<uint32_t*>(header);
    std::copy(words, words + 4, out);
    std::copy(words + 6, words + JpxHeaderWords, out + 6);
    header->bitmapWidth = AnnouncedWidth(proc);
    header->bitmapHeight = Announced(words[3], proc->descA.height);
}

NeldStatus DecodeJpxImage(FilterProc* proc) {
    JpxState& jpx = proc->work.jpx;
    if (jpx.jpxDataStream == nullptr) {
        return NeldErrData;
    }
    return JPXVwStreamReadFunc(jpx.jpxDataStream, SelectImage, proc);
}

// The decoder moved the alpha buffer's address while filling it; locking again puts it back
// at the first alpha row.
NeldStatus RelockJpxAlpha(FilterProc* proc) {
    JpxBuffer& alpha = proc->work.jpx.jpxAlphaBuffer;
    if (alpha.handle == 0) {
        return NeldErrLock;
    }
    alpha.write = static_cast<uint8_t*>(SYSNativeLock(alpha.handle));
    if (alpha.write == nullptr) {
        SYSNativeFree(alpha.handle);
        alpha = {};
        return NeldErrLock;
    }
    return NeldOk;
}

// Rows past the decoded image (a descriptor taller than the JPEG 2000 data) keep what the
// source row held.
void TakeJpxRow(FilterProc* proc) {
    const JpxState& jpx = proc->work.jpx;
    ImageState& image = proc->work.image;
    if (jpx.jpxImageBuffer.handle == 0 || image.sourceRow >= DecodedRows(jpx)) {
        return;
    }
    const auto* rows = reinterpret_cast<const uint8_t*>(jpx.jpxImageBuffer.handle);
    std::memcpy(image.srcRow, rows + uint64_t{image.sourceRow} * jpx.jpxImageStride,
                std::min<uint32_t>(proc->section.srcRowBytes, jpx.jpxImageStride));
}

bool HasJpxAlpha(const FilterProc* proc) {
    return proc->descA.imageEncoding == EncodingJpx && proc->work.jpx.jpxHeader[0][10] != 0;
}

void TakeJpxAlphaRow(FilterProc* proc) {
    const JpxState& jpx = proc->work.jpx;
    ImageState& image = proc->work.image;
    const uint32_t rowBytes = proc->section.maskRowBytes;
    if (jpx.jpxAlphaBuffer.write == nullptr || proc->save.rowsDelivered >= DecodedRows(jpx)) {
        std::memset(image.maskRow, 0, rowBytes);
        return;
    }
    std::memcpy(image.maskRow,
                jpx.jpxAlphaBuffer.write + uint64_t{proc->save.rowsDelivered} * rowBytes, rowBytes);
}

} // namespace neld
