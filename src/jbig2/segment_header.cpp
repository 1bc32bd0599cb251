/*
 * Decodes one segment header from the host stream into a JBIG2SegmentHeader, taking the fields
 * strictly in stream order. The integer readers are built on the single-byte read; NeldOk alone
 * does not mean that the bytes arrived, so a delivered count is handed back beside the status. The
 * referred-to list is a native block owned by the header, locked while it is filled. The active
 * page's headerPending flag ties this reader to the segment handlers: while it is set, no further
 * header is read.
 */
#include "jbig2/segment_header.h"

#include "neld/host_services.h"

namespace neld {

namespace {

// Shares its value with NeldErrNoSeek, so the status alone cannot tell the two conditions apart.
constexpr NeldStatus HeaderAlreadyPending = NeldErrNoSeek;

// Widths of referred-to segment numbers, chosen by the referring segment's own number.
uint32_t ReferredNumberWidth(uint32_t segmentNumber) {
    // A segment refers only to lower-numbered ones, so segment 256 needs at most 255, which fits
    // one byte; 257 takes two bytes and 65537 takes four.
    if (segmentNumber <= 256) {
        return 1;
    }
    return segmentNumber <= 65536 ? 2 : 4;
}

// Reads the referred-to numbers into the locked list. *complete is false after a short read.
NeldStatus ReadReferredNumbers(HostIO* io, uint32_t* list, uint32_t count, uint32_t width,
                               bool* complete, FilterProc* proc) {
    *complete = true;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t got = 0;
        NeldStatus status = NeldOk;
        uint32_t wanted = width;
        if (width == 1) {
            uint8_t value = 0;
            status = JBIG2ReadByte(io, &value, &got, proc);
            list[i] = value;
        } else if (width == 2) {
            uint16_t value = 0;
            status = JBIG2ReadUInt16(io, &value, &got, proc);
            list[i] = value;
        } else {
            status = JBIG2ReadUInt32(io, &list[i], &got, proc);
        }
        if (status != NeldOk) {
            return status;
        }
        if (got != wanted) {
            *complete = false;
            return NeldOk;
        }
    }
    return NeldOk;
}

} // namespace

NeldStatus JBIG2ReadByte(HostIO* io, uint8_t* out, uint32_t* count, FilterProc* proc) {
    // The count word goes in holding the selector, so it is taken as a byte count only after
    // NeldOk or NeldEndOfData; any other status reports 0.
    uint32_t delivered = proc->work.jbig2.jbig2Selector;
    const auto status = static_cast<NeldStatus>(io->read(io, out, 1, &delivered));
    *count = status == NeldOk || status == NeldEndOfData ? delivered : 0;
    return status;
}

NeldStatus JBIG2ReadUInt32(HostIO* io, uint32_t* out, uint32_t* count, FilterProc* proc) {
    *count = 0;
    uint32_t value = 0;
    // The first byte lands in the top bits. An undelivered byte with status NeldOk counts as zero
    // and keeps its place: hex 12, 34, nothing, 56 gives 0x12340056 with a count of 3.
    for (int i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        uint32_t got = 0;
        const NeldStatus status = JBIG2ReadByte(io, &byte, &got, proc);
        if (status != NeldOk) {
            return status;
        }
        // A failing read leaves in *out the bytes that came before it.
        value |= static_cast<uint32_t>(byte) << (24 - 8 * i);
        *out = value;
        *count += got;
    }
    return NeldOk;
}

NeldStatus JBIG2ReadUInt16(HostIO* io, uint16_t* out, uint32_t* count, FilterProc* proc) {
    *count = 0;
    uint16_t value = 0;
    for (int i = 0; i < 2; ++i) {
        uint8_t byte = 0;
        uint32_t got = 0;
        const NeldStatus status = JBIG2ReadByte(io, &byte, &got, proc);
        if (status != NeldOk || got != 1) {
            return status;
        }
        value = static_cast<uint16_t>(value | byte << (8 - 8 * i));
        *out = value;
        *count += 1;
    }
    return NeldOk;
}

void JBIG2ReleaseReferredSegments(JBIG2SegmentHeader* header) {
    // Zeroing the handle makes a repeated call harmless. referredCount is not touched, so callers
    // that drop the list reset it themselves.
    if (header->referredSegments != 0) {
        SYSNativeFree(header->referredSegments);
        header->referredSegments = 0;
    }
}

NeldStatus JBIG2ReadSegmentHeader(JBIG2SegmentHeader* header, HostIO* io, FilterProc* proc) {
    JBIG2PageState* page = proc->work.jbig2.jbig2ActivePage;
    // Tested before the first read, so a refused call leaves both the stream and the header as
    // they were.
    if (page->headerPending != 0) {
        return HeaderAlreadyPending;
    }
    uint32_t got = 0;
    NeldStatus status = JBIG2ReadUInt32(io, &header->segmentNumber, &got, proc);
    if (status != NeldOk || got != 4) {
        return status;
    }
    uint8_t flags = 0;
    status = JBIG2ReadByte(io, &flags, &got, proc);
    if (status != NeldOk || got != 1) {
        return status;
    }
    // The low six bits are the type and the top two are separate flags: 0x46 gives type 6 with a
    // 4-byte page association.
    header->segmentType = flags & 0x3F;
    header->pageAssociationLong = (flags >> 6) & 1;
    header->deferredNonRetain = (flags >> 7) & 1;

    uint8_t countByte = 0;
    status = JBIG2ReadByte(io, &countByte, &got, proc);
    if (status != NeldOk || got != 1) {
        return status;
    }
    const uint32_t shortCount = countByte >> 5;
    if (shortCount == 7) {
        // Long form: the low five bits and three more bytes make a 29-bit count. E0 00 00 09 gives
        // 9 references, and (9 + 8) >> 3 = 2 retention bytes.
        uint32_t count = countByte & 0x1Fu;
        for (int i = 0; i < 3; ++i) {
            uint8_t byte = 0;
            status = JBIG2ReadByte(io, &byte, &got, proc);
            if (status != NeldOk || got != 1) {
                return status;
            }
            count = (count << 8) | byte;
        }
        // One retention bit for the segment itself and one per referred-to segment.
        const uint32_t retentionBytes = (count + 8) >> 3;
        // The retention bits are not kept, but they must be consumed for the stream to reach the
        // referred-to numbers.
        for (uint32_t i = 0; i < retentionBytes; ++i) {
            uint8_t byte = 0;
            status = JBIG2ReadByte(io, &byte, &got, proc);
            if (status != NeldOk || got != 1) {
                return status;
            }
        }
        header->referredCount = count;
    } else if (shortCount == 5 || shortCount == 6) {
        return NeldErrUnsupported;
    } else {
        header->referredCount = shortCount;
    }

    // From here on the header is pending, whatever happens.
    const uint32_t width = ReferredNumberWidth(header->segmentNumber);
    bool complete = true;
    if (header->referredCount > 0) {
        JBIG2ReleaseReferredSegments(header);
        // At most 29 bits of count: the size fits in 32 bits.
        header->referredSegments = SYSNativeAlloc(header->referredCount * 4);
        // Failing to allocate or lock the list returns before headerPending is set, with the count
        // back at zero.
        if (header->referredSegments == 0) {
            header->referredCount = 0;
            return NeldErrMemory;
        }
        auto* list = static_cast<uint32_t*>(SYSNativeLock(header->referredSegments));
        if (list == nullptr) {
            JBIG2ReleaseReferredSegments(header);
            header->referredCount = 0;
            return NeldErrLock;
        }
        // Set before the numbers are read, so a failure from here on still leaves the header
        // marked as pending.
        page->headerPending = 1;
        status = ReadReferredNumbers(io, list, header->referredCount, width, &complete, proc);
        SYSNativeUnlock(header->referredSegments);
    } else {
        // An empty list: a list left from an earlier header is not this header's.
        JBIG2ReleaseReferredSegments(header);
        page->headerPending = 1;
    }

    if (status == NeldOk && complete) {
        // The page number is dropped, but its width must be honoured or the data length would be
        // read from the wrong byte.
        if (header->pageAssociationLong != 0) {
            uint32_t association = 0;
            status = JBIG2ReadUInt32(io, &association, &got, proc);
            complete = got == 4;
        } else {
            uint8_t association = 0;
            status = JBIG2ReadByte(io, &association, &got, proc);
            complete = got == 1;
        }
    }
    if (status == NeldOk && complete) {
        status = JBIG2ReadUInt32(io, &header->dataLength, &got, proc);
    }
    // List and count go together, so that a positive count does not outlive its list.
    if (status != NeldOk) {
        JBIG2ReleaseReferredSegments(header);
        header->referredCount = 0;
    }
    return status;
}

} // namespace neld
