// The segment dispatcher: decodes one whole page segment by segment, and the JBIG2 teardown.
#include "interface/output_calls.h"
#include "jbig2/page.h"
#include "jbig2/region.h"
#include "jbig2/segment_header.h"
#include "jbig2/segments.h"
#include "jbig2/symbol_store.h"
#include "neld/decoders.h"
#include "neld/host_services.h"

namespace neld {

namespace {

// One segment; *pageDone is set at the end of the page.
NeldStatus Dispatch(HostIO* io, bool* pageDone, FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    JBIG2PageState* page = j.jbig2ActivePage;
    switch (j.jbig2Header.segmentType) {
    case PageInformation: {
        const NeldStatus status = JBIG2SkipForward(io, j.jbig2Header.dataLength);
        page->headerPending = 0;
        return status;
    }
    case EndOfPage:
        // Stays pending: a further call for this page ends here at once.
        *pageDone = true;
        return NeldOk;
    case EndOfStripe: {
        // Region locations are page coordinates; the stripe's end row is kept, not applied.
        uint32_t got = 0;
        const NeldStatus status = JBIG2ReadUInt32(io, &j.jbig2RowOffset, &got, proc);
        if (status == NeldOk && got == 4) {
            page->headerPending = 0;
        }
        return status;
    }
    case SymbolDictionary:
        return JBIG2HandleSymbolDictionary(io, proc);
    case ImmediateTextRegion:
    case ImmediateLosslessTextRegion:
        return JBIG2HandleTextRegion(io, proc);
    case ImmediateGenericRegion:
    case ImmediateLosslessGenericRegion:
        return JBIG2HandleGenericRegion(io, proc);
    default:
        OutReportError(proc, NeldErrLock);
        return NeldErrUnsupported;
    }
}

} // namespace

} // namespace neld

using namespace neld;

extern "C" {

NeldStatus JBIG2VwStreamReadFunc(HostIO* io, uint32_t selector, FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    // A lock the composition holds belongs to the page decoded before.
    JBIG2ForgetLockedPage(proc);
    ActivatePage(proc, selector);
    JBIG2DestroyDictionaryTable(proc);
    j.symbolDictionaries = SPHashCreate(3);
    if (j.symbolDictionaries == nullptr) {
        return NeldErrMemory;
    }
    NeldStatus status = NeldOk;
    bool pageDone = false;
    while (status == NeldOk && !pageDone) {
        if (j.jbig2ActivePage->headerPending == 0) {
            status = JBIG2ReadSegmentHeader(&j.jbig2Header, io, proc);
            if (status != NeldOk) {
                break;
            }
            if (j.jbig2ActivePage->headerPending == 0) {
                continue; // a short read: try again
            }
        }
        status = Dispatch(io, &pageDone, proc);
    }
    JBIG2ForgetLockedPage(proc);
    return status;
}

NeldStatus JBIG2VwStreamCloseFunc(HostIO* /*io*/, FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    JBIG2ReleaseTextRegion(proc);
    JBIG2ForgetLockedPage(proc);
    for (NeldHandle* buffer : {&j.jbig2ImageBuffer, &j.jbig2MaskBuffer}) {
        if (*buffer != 0) {
            SYSNativeFree(*buffer);
            *buffer = 0;
        }
    }
    JBIG2DestroyDictionaryTable(proc);
    // What a failed or abandoned symbol dictionary segment left behind.
    JBIG2DisposeCSD(j.jbig2ImagePage.inputSymbols);
    JBIG2DisposeCSD(j.jbig2MaskPage.inputSymbols);
    JBIG2ReleaseReferredSegments(&j.jbig2Header);
    j.jbig2Header.referredCount = 0;
    JBIG2CloseRegionDecoder(proc);
    return NeldOk;
}

} // extern "C"
