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
    // Never more than the page holds; the rest of the mask stays zero.
    const JBIG2PageState& page = proc->work.jbig2.jbig2MaskPage;
    const uint64_t pageBytes = static_cast<uint64_t>(page.rowBytes) * page.height;
    const uint64_t bytes = std::min<uint64_t>(proc->section.maskBytes, pageBytes);
    if (bytes > 0) {
        std::memcpy(proc->work.image.maskData,
                    reinterpret_cast<const void*>(proc->work.jbig2.jbig2MaskBuffer), bytes);
    }
    return stream->getInfo(stream, InfoJbig2MaskEnd, &scratch) == 0 ? NeldStatus{NeldOk}
                                                                    : NeldStatus{NeldErrData};
}

void FillJbig2Header(const FilterProc* proc, BitmapHeader* header) {
    const JBIG2PageState& page = proc->work.jbig2.jbig2ImagePage;
    header->bitmapWidth = page.width;
    header->rowWidth = page.width;
    header->bitmapHeight = page.height;
}

NeldStatus DecodeJbig2Image(HostIO* stream, FilterProc* proc) {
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
