// Page set-up: finds the page information segment, sizes the page and allocates its buffer.
#include <cstring>

#include "jbig2/page.h"
#include "jbig2/segment_header.h"
#include "neld/decoders.h"
#include "neld/host_services.h"

namespace neld {

namespace {

constexpr uint32_t HeightUnknown = 0xFFFFFFFF;

// Reads the page information fields in order. A short field ends the parse with the rest 0;
// a failing read returns its status.
NeldStatus ReadPageInformation(HostIO* io, JBIG2PageState* page, FilterProc* proc) {
    uint32_t* const words[] = {&page->width, &page->height, &page->xResolution, &page->yResolution};
    uint32_t got = 0;
    for (uint32_t* word : words) {
        const NeldStatus status = JBIG2ReadUInt32(io, word, &got, proc);
        if (status != NeldOk) {
            return status;
        }
        if (word == &page->height && page->height == HeightUnknown) {
            page->height = 0;
        }
        if (got != 4) {
            *word = 0;
            return NeldOk;
        }
    }
    NeldStatus status = JBIG2ReadByte(io, &page->pageFlags, &got, proc);
    if (status != NeldOk || got != 1) {
        return status;
    }
    uint16_t striping = 0;
    return JBIG2ReadUInt16(io, &striping, &got, proc);
}

// Searches for the page information header; the stream then stands at its data.
NeldStatus FindPageInformation(HostIO* io, JBIG2SegmentHeader* header, NeldStatus status,
                               FilterProc* proc) {
    JBIG2PageState* page = proc->work.jbig2.jbig2ActivePage;
    for (;;) {
        page->headerPending = 0;
        if (status == NeldOk) {
            status = JBIG2ReadSegmentHeader(header, io, proc);
        }
        // A header whose read failed part-way is no page information, even when its type
        // byte arrived: its data length and position are not known.
        if (status == NeldOk && header->segmentType == PageInformation) {
            return NeldOk;
        }
        if (page->headerPending == 0) {
            if (status != NeldOk) {
                return NeldErrData;
            }
            continue; // a short read is tried again
        }
        if (header->dataLength == 0 || JBIG2SkipForward(io, header->dataLength) != NeldOk) {
            return NeldErrData;
        }
    }
}

} // namespace

void JBIG2ForgetLockedPage(FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    if (j.jbig2LockedPage != nullptr) {
        j.jbig2LockedPage = nullptr;
        const NeldHandle buffer = PageBufferOf(proc, j.jbig2Selector);
        if (buffer != 0) {
            SYSNativeUnlock(buffer);
        }
    }
}

NeldStatus JBIG2SkipForward(HostIO* io, uint32_t length) {
    if (length > INT32_MAX) {
        return NeldErrData;
    }
    return JBIG2Seek(io, SeekCurrent, static_cast<int32_t>(length));
}

NeldStatus JBIG2ClearPage(FilterProc* proc, uint32_t selector) {
    const JBIG2PageState& page = *PageOf(proc, selector);
    const NeldHandle buffer = PageBufferOf(proc, selector);
    void* bits = SYSNativeLock(buffer);
    if (bits == nullptr) {
        return NeldErrLock;
    }
    // The page starts at 0 whatever its default pixel value: regions are ORed into it, and
    // pages that rely on another default are decoded by the host.
    std::memset(bits, 0, static_cast<std::size_t>(page.rowBytes) * page.height);
    SYSNativeUnlock(buffer);
    return NeldOk;
}

const uint8_t* JBIG2PageRow(const FilterProc* proc, uint32_t selector, uint32_t row) {
    const Jbig2State& j = proc->work.jbig2;
    const JBIG2PageState& page = selector == SelectJbig2Mask ? j.jbig2MaskPage : j.jbig2ImagePage;
    const NeldHandle buffer = selector == SelectJbig2Mask ? j.jbig2MaskBuffer : j.jbig2ImageBuffer;
    if (buffer == 0 || row >= page.height) {
        return nullptr;
    }
    return reinterpret_cast<const uint8_t*>(buffer) + static_cast<std::size_t>(row) * page.rowBytes;
}

} // namespace neld

using namespace neld;

extern "C" {

NeldStatus JBIG2VwStreamSectionFunc(HostIO* io, uint32_t selector, FilterProc* proc) {
    JBIG2SegmentHeader header{};
    NeldStatus status = JBIG2Seek(io, SeekStart, 0);
    // The composition may hold the other page's buffer locked.
    JBIG2ForgetLockedPage(proc);
    ActivatePage(proc, selector);
    JBIG2PageState* page = proc->work.jbig2.jbig2ActivePage;
    *page = JBIG2PageState{};

    status = FindPageInformation(io, &header, status, proc);
    // The search's own header is not kept.
    JBIG2ReleaseReferredSegments(&header);
    if (status != NeldOk) {
        return status;
    }
    status = ReadPageInformation(io, page, proc);
    page->headerPending = 0;
    if (status != NeldOk) {
        return NeldErrData;
    }
    status = JBIG2Seek(io, SeekStart, 0);
    if (status != NeldOk) {
        return status;
    }

    // In 64 bits: widths near 2^32 and large pages must not wrap.
    const uint64_t rowBytes = JBIG2RowBytes(page->width);
    const uint64_t size = rowBytes * page->height;
    page->rowBytes = static_cast<uint32_t>(rowBytes);
    NeldHandle& buffer = PageBufferOf(proc, selector);
    if (buffer != 0) {
        SYSNativeFree(buffer);
        buffer = 0;
    }
    if (size > UINT32_MAX) {
        return NeldErrMemory;
    }
    buffer = SYSNativeAlloc(static_cast<uint32_t>(size));
    if (buffer == 0) {
        return NeldErrMemory;
    }
    if (JBIG2ClearPage(proc, selector) != NeldOk) {
        SYSNativeFree(buffer);
        buffer = 0;
        return NeldErrLock;
    }
    return NeldOk;
}

NeldStatus JBIG2VwStreamSeekFunc(HostIO* /*io*/, FilterProc* /*proc*/) {
    return NeldErrNoSeek;
}

NeldStatus JBIG2VwStreamTellFunc(HostIO* /*io*/, FilterProc* /*proc*/) {
    return NeldErrNoSeek;
}

} // extern "C"
