// Immediate text region segments: the host decoder places symbols, which go into the page.
#include "jbig2/page.h"
#include "jbig2/region.h"
#include "jbig2/segment_header.h"
#include "jbig2/segments.h"
#include "jbig2/symbol_store.h"
#include "neld/host_services.h"

namespace neld {

namespace {

constexpr uint32_t InstanceBytes = sizeof(JBIG2SymbolInstance);
constexpr uint32_t PointerBytes = sizeof(CSD*);

enum TextFlag : uint16_t {
    Huffman = 1u << 0,
    Refine = 1u << 1,
    Transposed = 1u << 6,
    RefinementTemplate = 1u << 15,
};

enum Corner : uint32_t { BottomLeft = 0, TopLeft = 1, BottomRight = 2, TopRight = 3 };

// The fixed fields before the instance count. Returns 0 with *complete false after a short
// read: the segment stays pending and is dispatched again.
NeldStatus ReadTextFields(HostIO* io, int32_t* consumed, bool* complete, FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    *complete = false;
    uint32_t got = 0;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        const NeldStatus status = JBIG2ReadUInt32(io, &word, &got, proc);
        if (status != NeldOk || got != 4) {
            return status;
        }
    }
    uint8_t regionFlags = 0;
    NeldStatus status = JBIG2ReadByte(io, &regionFlags, &got, proc);
    if (status != NeldOk) {
        return status;
    }
    status = JBIG2ReadUInt16(io, &j.jbig2TextFlags, &got, proc);
    if (status != NeldOk || got != 2) {
        return status;
    }
    *consumed = 19;
    if ((j.jbig2TextFlags & Huffman) != 0) {
        uint16_t huffmanFlags = 0;
        status = JBIG2ReadUInt16(io, &huffmanFlags, &got, proc);
        if (status != NeldOk || got != 2) {
            return status;
        }
        *consumed = 21;
    }
    if ((j.jbig2TextFlags & Refine) != 0 && (j.jbig2TextFlags & RefinementTemplate) == 0) {
        status = JBIG2ReadUInt32(io, &word, &got, proc);
        if (status != NeldOk || got != 4) {
            return status;
        }
        *consumed += 4;
    }
    status = JBIG2ReadUInt32(io, &j.jbig2TextInstanceCount, &got, proc);
    *complete = status == NeldOk && got == 4;
    return status;
}

// The referred dictionaries, without references of their own, and their symbol count.
NeldStatus GatherDictionaries(FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    const JBIG2SegmentHeader& header = j.jbig2Header;
    if (header.referredCount == 0 || header.referredSegments == 0) {
        return NeldOk;
    }
    const auto* numbers = static_cast<const uint32_t*>(SYSNativeLock(header.referredSegments));
    if (numbers == nullptr) {
        return NeldErrUnsupported;
    }
    SPHash* table = j.symbolDictionaries;
    for (uint32_t i = 0; i < header.referredCount; ++i) {
        if (JBIG2HoldsDictionary(table, numbers[i])) {
            ++j.jbig2TextDictionaryCount;
        }
    }
    uint32_t bytes = 0;
    if (BlockSize(j.jbig2TextDictionaryCount, PointerBytes, &bytes)) {
        j.jbig2TextDictionaries = SYSNativeAlloc(bytes);
    }
    if (j.jbig2TextDictionaries != 0) {
        auto* list = reinterpret_cast<CSD**>(j.jbig2TextDictionaries);
        uint32_t next = 0;
        for (uint32_t i = 0; i < header.referredCount; ++i) {
            if (JBIG2FindDictionary(table, numbers[i], &list[next])) {
                j.jbig2TextSymbolCount += JBIG2GetSymbolCount(list[next]);
                ++next;
            }
        }
    }
    SYSNativeUnlock(header.referredSegments);
    return NeldOk;
}

// Where a placed symbol's top-left pixel goes, in 64 bits so that no corner arithmetic wraps.
void Place(const JBIG2SymbolInstance& instance, uint16_t flags, int64_t* x, int64_t* y) {
    const JBIG2Symbol& symbol = *instance.symbol;
    if ((flags & Transposed) == 0) {
        *x = instance.s;
        *y = instance.t;
    } else {
        *x = instance.t;
        *y = instance.s;
    }
    const uint32_t corner = (flags >> 4) & 3;
    if (corner == BottomLeft || corner == BottomRight) {
        *y -= static_cast<int64_t>(symbol.height) - 1;
    }
    if (corner == TopRight || corner == BottomRight) {
        *x -= static_cast<int64_t>(symbol.width) - 1;
    }
}

// Every symbol is released; the status is that of the first composition that failed.
NeldStatus DrawInstances(const JBIG2SymbolInstance* instances, uint32_t count, FilterProc* proc) {
    const uint16_t flags = proc->work.jbig2.jbig2TextFlags;
    NeldStatus status = NeldOk;
    for (uint32_t i = 0; i < count; ++i) {
        JBIG2Symbol* symbol = instances[i].symbol;
        if (symbol == nullptr) {
            continue;
        }
        int64_t x = 0;
        int64_t y = 0;
        Place(instances[i], flags, &x, &y);
        // A place outside the 32-bit range cannot be on the page.
        if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX) {
            const NeldStatus composed = JBIG2ComposeRegion(
                {symbol->width, symbol->height}, reinterpret_cast<const uint8_t*>(symbol->bits),
                static_cast<int32_t>(x), static_cast<int32_t>(y), proc);
            status = status != NeldOk ? status : composed;
        }
        JBIG2ReleaseSymbol(symbol);
    }
    return status;
}

void ReleaseSymbols(const JBIG2SymbolInstance* instances, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (instances[i].symbol != nullptr) {
            JBIG2ReleaseSymbol(instances[i].symbol);
        }
    }
}

} // namespace

void JBIG2ReleaseTextRegion(FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    if (j.jbig2InstanceBuffer != 0) {
        j.jbig2Instances = nullptr;
        SYSNativeUnlock(j.jbig2InstanceBuffer);
        SYSNativeFree(j.jbig2InstanceBuffer);
        j.jbig2InstanceBuffer = 0;
    }
    if (j.jbig2TextDictionaries != 0) {
        SYSNativeFree(j.jbig2TextDictionaries);
        j.jbig2TextDictionaries = 0;
    }
    j.jbig2TextDictionaryCount = 0;
}

NeldStatus JBIG2HandleTextRegion(HostIO* io, FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    int32_t consumed = 0;
    bool complete = false;
    NeldStatus status = ReadTextFields(io, &consumed, &complete, proc);
    if (status != NeldOk || !complete) {
        return status;
    }

    // A list left by a region that failed is not this region's.
    JBIG2ReleaseTextRegion(proc);
    j.jbig2TextSymbolCount = 0;
    status = GatherDictionaries(proc);
    if (status != NeldOk) {
        return status;
    }
    status = JBIG2Seek(io, SeekCurrent, -(consumed + 4));
    if (status != NeldOk) {
        return status;
    }

    uint32_t bytes = 0;
    if (!BlockSize(j.jbig2TextInstanceCount, InstanceBytes, &bytes)) {
        return NeldErrMemory;
    }
    j.jbig2InstanceBuffer = SYSNativeAlloc(bytes);
    if (j.jbig2InstanceBuffer == 0) {
        return NeldErrMemory;
    }
    j.jbig2Instances = static_cast<JBIG2SymbolInstance*>(SYSNativeLock(j.jbig2InstanceBuffer));
    if (j.jbig2Instances == nullptr) {
        SYSNativeFree(j.jbig2InstanceBuffer);
        j.jbig2InstanceBuffer = 0;
        return NeldErrLock;
    }

    status = JBIG2OpenRegionDecoder(io, proc);
    if (status != NeldOk) {
        return status;
    }
    uint32_t count = 0;
    HostIO* decoder = j.jbig2Decoder;
    const auto read =
        static_cast<NeldStatus>(decoder->read(decoder, j.jbig2Instances, bytes, &count));
    JBIG2CloseRegionDecoder(proc);
    // Only whole records that arrived carry symbols; the rest of the buffer is unwritten.
    const uint32_t delivered = (count < bytes ? count : bytes) / InstanceBytes;
    if (read != NeldOk && !(read == NeldEndOfData && count == bytes)) {
        ReleaseSymbols(j.jbig2Instances, delivered);
        JBIG2ReleaseTextRegion(proc);
        return read;
    }

    // The region is drawn (which gives its symbols back) even when the seek to the next header
    // fails; the failure then ends the page, as the stream stands inside this segment.
    const NeldStatus skipped = JBIG2SkipForward(io, j.jbig2Header.dataLength);
    j.jbig2ActivePage->headerPending = 0;
    const NeldStatus drawn = DrawInstances(j.jbig2Instances, delivered, proc);

    JBIG2ReleaseTextRegion(proc);
    JBIG2ReleaseReferredSegments(&j.jbig2Header);
    j.jbig2Header.referredCount = 0;
    return drawn != NeldOk ? drawn : skipped;
}

} // namespace neld
