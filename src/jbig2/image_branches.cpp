// The image stream's JBIG2 steps: the page set-up of the image, the whole mask, the page size
// in the bitmap header, the decode of the page and its rows.
#include <algorithm>
#include <cstring>

#include "image/decoder_branches.h"
#include "jbig2/page.h"
#include "jbig2/symbol_store.h"
#include "neld/decoders.h"

namespace neld {

void PrepareJbig2Image(HostIO* stream, FilterProc* proc) {
    // The status is not examined: a host without an answer leaves the image as it is.
    stream->getInfo(stream, InfoJbig2Invert, &proc->invertFlag);
    // A table left from an earlier stream would otherwise be lost, not freed.
    JBIG2DestroyDictionaryTable(proc);
}

NeldStatus SetUpJbig2Image(HostIO* stream, FilterProc* proc) {
    return JBIG2VwStreamSectionFunc(stream, SelectImage, proc) == NeldOk ? NeldStatus{NeldOk}
                                                                         : NeldStatus{NeldErrData};
}

NeldStatus ObtainJbig2Mask(HostIO* stream, FilterProc* proc) {
    uint32_t scratch = 0;
    stream->getInfo(stream, InfoJbig2MaskBegin, &scratch);
    if (JBIG2VwStreamSectionFunc(stream, SelectJbig2Mask, proc) != NeldOk) {
        return NeldErrData;
    }
    const NeldStatus read = JBIG2VwStreamReadFunc(stream, SelectJbig2Mask, proc);
    if (read != NeldOk && read != NeldEndOfData) {
        JBIG2VwStreamCloseFunc(stream, proc);
        return NeldErrData;
    }
    // Row by row, never more than the page holds, so that a page narrower or wider than the
    // mask keeps its rows in place; what the page does not cover stays zero.
    const JBIG2PageState& page = proc->work.jbig2.jbig2MaskPage;
    const uint32_t maskRowBytes = proc->section.maskRowBytes;
    const uint32_t rowBytes = std::min(maskRowBytes, page.rowBytes);
    const uint32_t rows = maskRowBytes == 0 ? 0 : proc->section.maskBytes / maskRowBytes;
    for (uint32_t r = 0; r < rows && rowBytes > 0; ++r) {
        const uint8_t* from = JBIG2PageRow(proc, SelectJbig2Mask, r);
        if (from == nullptr) {
            break;
        }
        std::memcpy(proc->work.image.maskData + static_cast<std::size_t>(r) * maskRowBytes, from,
                    rowBytes);
    }
    return stream->getInfo(stream, InfoJbig2MaskEnd, &scratch) == 0 ? NeldStatus{NeldOk}
                                                                    : NeldStatus{NeldErrData};
}

// The page's size, which is the size of the rows the scanline reader delivers as long as the
// page agrees with the descriptor. A page of another size is cut or padded to the descriptor's
// rows, and the header says so: a host would otherwise read rows longer or more than it gets.
void FillJbig2Header(const FilterProc* proc, BitmapHeader* header) {
    header->bitmapWidth = proc->descA.width;
    header->rowWidth = proc->descA.width;
    header->bitmapHeight = proc->descA.height;
}

// A host that restores the position of row 0 has the page decoded anew: from a clear page and
// no pending header, so that regions that do not combine by OR are not applied twice. The
// position restore has put the stream back at the start of the data.
NeldStatus DecodeJbig2Image(HostIO* stream, FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    if (j.jbig2ImageDecoded != 0 && j.jbig2ImageBuffer != 0) {
        JBIG2ForgetLockedPage(proc);
        JBIG2ClearPage(proc, SelectImage);
        j.jbig2ImagePage.headerPending = 0;
    }
    j.jbig2ImageDecoded = 1;
    return JBIG2VwStreamReadFunc(stream, SelectImage, proc);
}

void TakeJbig2Row(FilterProc* proc) {
    const JBIG2PageState& page = proc->work.jbig2.jbig2ImagePage;
    const uint32_t bytes = std::min(proc->section.srcRowBytes, page.rowBytes);
    uint8_t* to = proc->work.image.srcRow;
    // The descriptor may promise more rows than the page has: those rows are blank.
    const uint8_t* from = JBIG2PageRow(proc, SelectImage, proc->work.image.sourceRow);
    if (from != nullptr) {
        std::memcpy(to, from, bytes);
    } else {
        std::memset(to, 0, bytes);
    }
}

} // namespace neld
