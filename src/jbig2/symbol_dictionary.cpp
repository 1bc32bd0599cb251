// Symbol dictionary segments: the host decoder makes the symbols, the store keeps them under the
// segment's number.
#include <cstring>

#include "jbig2/page.h"
#include "jbig2/region.h"
#include "jbig2/segment_header.h"
#include "jbig2/segments.h"
#include "jbig2/symbol_store.h"
#include "neld/host_services.h"

namespace neld {

namespace {

constexpr uint32_t PointerBytes = sizeof(JBIG2Symbol*);

// Bytes of adaptive template pixels between the flags and the symbol counts.
int32_t AtByteCount(uint16_t flags) {
    const bool huffman = (flags & 1) != 0;
    const bool refineAggregate = (flags & 2) != 0;
    const uint32_t genericTemplate = (flags >> 10) & 3;
    const bool refinementTemplate = (flags >> 12) & 1;
    int32_t bytes = huffman ? 0 : (genericTemplate == 0 ? 8 : 2);
    if (refineAggregate && !refinementTemplate) {
        bytes += 4;
    }
    return bytes;
}

// The input dictionary: the symbols of every referred dictionary, in reference order, each
// gaining a reference. Its record is taken first, so that a bail-out of the store leaves
// nothing that the teardown cannot reach.
NeldStatus BuildInputSymbols(FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    JBIG2PageState* page = j.jbig2ActivePage;
    const JBIG2SegmentHeader& header = j.jbig2Header;
    JBIG2DisposeCSD(page->inputSymbols);
    page->inputSymbols = JBIG2CreateCSD(0, nullptr);

    uint32_t listBytes = 0;
    if (!BlockSize(header.referredCount, PointerBytes, &listBytes)) {
        return NeldErrNoList;
    }
    const NeldHandle listHandle = SYSNativeAlloc(listBytes);
    if (listHandle == 0) {
        return NeldErrNoList;
    }
    auto* list = reinterpret_cast<CSD**>(listHandle);
    std::memset(list, 0, listBytes);
    const auto* numbers = static_cast<const uint32_t*>(SYSNativeLock(header.referredSegments));
    if (numbers == nullptr) {
        SYSNativeFree(listHandle);
        return NeldErrUnsupported;
    }
    uint32_t found = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < header.referredCount; ++i) {
        if (JBIG2FindDictionary(j.symbolDictionaries, numbers[i], &list[found])) {
            total += JBIG2GetSymbolCount(list[found]);
            ++found;
        }
    }
    SYSNativeUnlock(header.referredSegments);

    uint32_t arrayBytes = 0;
    const NeldHandle arrayHandle =
        total <= UINT32_MAX && BlockSize(static_cast<uint32_t>(total), PointerBytes, &arrayBytes)
            ? SYSNativeAlloc(arrayBytes)
            : 0;
    if (arrayHandle == 0) {
        SYSNativeFree(listHandle);
        return NeldErrNoList;
    }
    auto* array = reinterpret_cast<JBIG2Symbol**>(arrayHandle);
    uint32_t next = 0;
    for (uint32_t d = 0; d < found; ++d) {
        const uint32_t count = JBIG2GetSymbolCount(list[d]);
        JBIG2ShareEntries(array + next, JBIG2GetSymbols(list[d]), count);
        next += count;
    }
    page->inputSymbols->symbols = array;
    page->inputSymbols->symbolCount = next;
    SYSNativeFree(listHandle);
    return NeldOk;
}

// Size of the decoded dictionary, found by seeking the decoder to its end.
NeldStatus DecodedSize(HostIO* decoder, uint32_t* size) {
    *size = 0;
    NeldStatus status = JBIG2Seek(decoder, SeekEnd, 0);
    if (status == NeldOk) {
        status = JBIG2Tell(decoder, size);
    }
    if (status == NeldOk) {
        status = JBIG2Seek(decoder, SeekStart, 0);
    }
    return status;
}

// Replaces what an earlier segment of the same number stored.
void Store(FilterProc* proc, uint32_t number, CSD* dictionary) {
    SPHash* table = proc->work.jbig2.symbolDictionaries;
    CSD* previous = nullptr;
    if (JBIG2FindDictionary(table, number, &previous)) {
        JBIG2DisposeCSD(previous);
    }
    SPHashAddReferenceByLong(table, number, dictionary);
}

} // namespace

NeldStatus JBIG2HandleSymbolDictionary(HostIO* io, FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    uint16_t flags = 0;
    uint32_t got = 0;
    NeldStatus status = JBIG2ReadUInt16(io, &flags, &got, proc);
    if (status != NeldOk) {
        return status;
    }
    const int32_t atBytes = AtByteCount(flags);
    status = JBIG2Seek(io, SeekCurrent, atBytes);
    if (status != NeldOk) {
        return status;
    }
    uint32_t exported = 0;
    uint32_t created = 0;
    status = JBIG2ReadUInt32(io, &exported, &got, proc);
    if (status == NeldOk) {
        status = JBIG2ReadUInt32(io, &created, &got, proc);
    }
    if (status == NeldOk) {
        status = JBIG2Seek(io, SeekCurrent, -(atBytes + 10));
    }
    if (status != NeldOk) {
        return status;
    }

    if (j.jbig2Header.referredCount > 0 && j.jbig2Header.referredSegments != 0) {
        status = BuildInputSymbols(proc);
        if (status != NeldOk) {
            return status;
        }
    }

    status = JBIG2OpenRegionDecoder(io, proc);
    if (status != NeldOk) {
        return status;
    }
    HostIO* decoder = j.jbig2Decoder;
    uint32_t size = 0;
    status = DecodedSize(decoder, &size);
    if (size == 0) {
        return NeldErrLock; // an empty dictionary; the streams close at the next open
    }
    if (status != NeldOk) {
        JBIG2CloseRegionDecoder(proc);
        return status;
    }

    // The new record goes into the table before anything else is taken: a bail-out of the
    // store then leaves only what the teardown reaches.
    CSD* dictionary = JBIG2CreateCSD(0, nullptr);
    Store(proc, j.jbig2Header.segmentNumber, dictionary);

    const NeldHandle dataHandle = SYSNativeAlloc(size);
    if (dataHandle == 0) {
        return NeldErrMemory;
    }
    auto* data = static_cast<uint8_t*>(SYSNativeLock(dataHandle));
    if (data == nullptr) {
        SYSNativeFree(dataHandle);
        return NeldErrLock;
    }
    uint32_t count = 0;
    const auto read = static_cast<NeldStatus>(decoder->read(decoder, data, size, &count));
    JBIG2CloseRegionDecoder(proc);
    count = count < size ? count : size;
    // Pointers beyond the exported count, or cut short, are not symbols.
    const uint32_t delivered = count / PointerBytes < exported ? count / PointerBytes : exported;
    auto* pointers = reinterpret_cast<JBIG2Symbol**>(data);
    const bool complete = read == NeldOk || (read == NeldEndOfData && count == size);

    uint32_t arrayBytes = 0;
    const NeldHandle arrayHandle =
        complete && BlockSize(exported, PointerBytes, &arrayBytes) ? SYSNativeAlloc(arrayBytes) : 0;
    if (arrayHandle == 0) {
        JBIG2ReleaseEntries(pointers, delivered);
        SYSNativeUnlock(dataHandle);
        SYSNativeFree(dataHandle);
        return complete ? static_cast<NeldStatus>(NeldErrMemory) : read;
    }
    // Entries the decoder did not deliver stay empty, keeping the exported count (and so the
    // numbering of the symbols) that the text regions rely on.
    auto* array = reinterpret_cast<JBIG2Symbol**>(arrayHandle);
    std::memset(array, 0, arrayBytes);
    std::memcpy(array, pointers, static_cast<std::size_t>(delivered) * PointerBytes);
    dictionary->symbols = array;
    dictionary->symbolCount = exported;

    JBIG2DisposeCSD(j.jbig2ActivePage->inputSymbols);
    j.jbig2ActivePage->headerPending = 0;
    // A seek that fails leaves the stream inside the dictionary: the next header read from
    // there would be its data.
    const NeldStatus skipped = JBIG2SkipForward(io, j.jbig2Header.dataLength);
    SYSNativeUnlock(dataHandle);
    SYSNativeFree(dataHandle);
    return skipped;
}

} // namespace neld
