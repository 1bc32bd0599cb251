// Immediate generic region segments: the host decoder delivers rows, which go into the page.
#include "jbig2/page.h"
#include "jbig2/region.h"
#include "jbig2/segment_header.h"
#include "jbig2/segments.h"
#include "neld/host_services.h"

namespace neld {

namespace {

// Region information (17 bytes) and the generic region flags byte.
constexpr int32_t RegionHeaderBytes = 18;
constexpr int32_t RowCountBytes = 4;

// Width, location and MMR bit; the stream goes back to the first data byte.
// False when a read failed outright, or the seek back: the region cannot be placed (or its
// decoder would start 18 bytes into its data), and decoding on would leave it out of the page
// without a word. Reads that come short
// or meet the end of the data leave the fields as they are, the stream where it stopped, and
// the handler goes on.
bool ReadRegionInformation(HostIO* io, FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    uint32_t height = 0;
    uint32_t* const words[] = {&j.jbig2GenericWidth, &height, &j.jbig2GenericX, &j.jbig2GenericY};
    uint32_t got = 0;
    auto failed = [](NeldStatus status) { return status != NeldOk && status != NeldEndOfData; };
    for (uint32_t* word : words) {
        const NeldStatus status = JBIG2ReadUInt32(io, word, &got, proc);
        if (status != NeldOk || got != 4) {
            return !failed(status);
        }
    }
    uint8_t regionFlags = 0;
    uint8_t genericFlags = 0;
    uint8_t* const bytes[] = {&regionFlags, &genericFlags};
    for (uint8_t* byte : bytes) {
        const NeldStatus status = JBIG2ReadByte(io, byte, &got, proc);
        if (status != NeldOk || got != 1) {
            return !failed(status);
        }
    }
    j.jbig2GenericMmr = genericFlags & 1;
    return JBIG2Seek(io, SeekCurrent, -RegionHeaderBytes) == NeldOk;
}

// Reads up to and including the two-byte end marker. A read that delivers nothing without a
// failure status cannot make progress and counts as unreadable data.
NeldStatus FindEndMarker(HostIO* io, uint8_t first, uint8_t second, FilterProc* proc) {
    uint8_t byte = 0;
    auto next = [&]() -> NeldStatus {
        uint32_t got = 0;
        const NeldStatus status = JBIG2ReadByte(io, &byte, &got, proc);
        if (status != NeldOk) {
            return status;
        }
        if (got != 1) {
            return NeldErrData;
        }
        return NeldOk;
    };
    for (;;) {
        NeldStatus status = next();
        if (status != NeldOk) {
            return status;
        }
        while (byte == first) {
            status = next();
            if (status != NeldOk) {
                return status;
            }
            if (byte == second) {
                return NeldOk;
            }
        }
    }
}

// Finds the length of a segment whose header does not state it: from the first data byte to
// just past the end marker. The stream is left at the first data byte.
NeldStatus MeasureSegment(HostIO* io, FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    uint32_t start = 0;
    uint32_t end = 0;
    NeldStatus status = JBIG2Tell(io, &start);
    if (status == NeldOk) {
        status = JBIG2Seek(io, SeekCurrent, RegionHeaderBytes);
    }
    if (status == NeldOk) {
        status = j.jbig2GenericMmr == 0 ? FindEndMarker(io, 0xFF, 0xAC, proc)
                                        : FindEndMarker(io, 0x00, 0x00, proc);
    }
    if (status == NeldOk) {
        status = JBIG2Tell(io, &end);
    }
    if (status == NeldOk) {
        j.jbig2Header.dataLength = end - start;
        uint32_t rows = 0;
        uint32_t got = 0;
        status = JBIG2ReadUInt32(io, &rows, &got, proc);
    }
    if (status == NeldOk) {
        status = start > INT32_MAX ? static_cast<NeldStatus>(NeldErrData)
                                   : JBIG2Seek(io, SeekStart, static_cast<int32_t>(start));
    }
    return status;
}

void FreeRow(NeldHandle row) {
    SYSNativeUnlock(row);
    SYSNativeFree(row);
}

// Takes the decoder's rows one at a time into the page, from the region's top row, until the
// decoder ends or the page's last row is reached. A region without columns has no rows to take.
NeldStatus ComposeDecodedRows(uint8_t* row, uint32_t rowBytes, FilterProc* proc) {
    const Jbig2State& j = proc->work.jbig2;
    const JBIG2PageState& page = *j.jbig2ActivePage;
    const JBIG2RegionSize size{j.jbig2GenericWidth, 1};
    HostIO* decoder = j.jbig2Decoder;
    int64_t rowIndex = static_cast<int32_t>(j.jbig2GenericY);
    while (rowBytes > 0) {
        uint32_t count = 0;
        const auto read = static_cast<NeldStatus>(decoder->read(decoder, row, rowBytes, &count));
        if (read == NeldEndOfData && count == 0) {
            break;
        }
        if (read != NeldEndOfData && (read != NeldOk || count != rowBytes)) {
            return NeldErrData;
        }
        const NeldStatus composed =
            rowIndex <= INT32_MAX
                ? JBIG2ComposeRegion(size, row, static_cast<int32_t>(j.jbig2GenericX),
                                     static_cast<int32_t>(rowIndex), proc)
                : NeldStatus{NeldOk};
        if (composed != NeldOk) {
            return composed;
        }
        ++rowIndex;
        if (rowIndex == page.height) {
            break;
        }
    }
    return NeldOk;
}

} // namespace

NeldStatus JBIG2HandleGenericRegion(HostIO* io, FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    if (!ReadRegionInformation(io, proc)) {
        j.jbig2ActivePage->headerPending = 0;
        return NeldErrData;
    }

    const auto rowBytes = static_cast<uint32_t>(JBIG2RowBytes(j.jbig2GenericWidth));
    const NeldHandle rowHandle = SYSNativeAlloc(rowBytes);
    if (rowHandle == 0) {
        return NeldErrMemory;
    }
    auto* row = static_cast<uint8_t*>(SYSNativeLock(rowHandle));
    if (row == nullptr) {
        SYSNativeFree(rowHandle);
        return NeldErrLock;
    }

    const bool measured = j.jbig2Header.segmentType == ImmediateGenericRegion &&
                          j.jbig2Header.dataLength == LengthNotStated;
    NeldStatus status = NeldOk;
    if (measured) {
        status = MeasureSegment(io, proc);
    }
    if (status == NeldOk) {
        status = JBIG2OpenRegionDecoder(io, proc);
    }
    if (status != NeldOk) {
        FreeRow(rowHandle);
        return status;
    }

    const NeldStatus composed = ComposeDecodedRows(row, rowBytes, proc);
    JBIG2CloseRegionDecoder(proc);
    j.jbig2ActivePage->headerPending = 0;
    if (composed != NeldOk) {
        status = composed;
    } else {
        // Either seek failing leaves the stream inside this segment, not at the next header.
        status = JBIG2SkipForward(io, j.jbig2Header.dataLength);
        if (status == NeldOk && measured) {
            status = JBIG2Seek(io, SeekCurrent, RowCountBytes);
        }
    }
    FreeRow(rowHandle);
    return status;
}

} // namespace neld
