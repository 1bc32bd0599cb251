#include "jbig2/region.h"

#include <cstring>

#include "interface/output_calls.h"
#include "jbig2/page.h"
#include "neld/host_services.h"

namespace neld {

namespace {

constexpr uint32_t DecoderConstant = 23;
constexpr uint32_t RangeFlags = 1;
constexpr uint32_t DecoderFlags = 9;

// Text region types 4, 6 and 7 get the text dictionaries; type 5 none.
constexpr bool TextSymbolsByType[4] = {true, false, true, true};

bool TakesTextSymbols(uint32_t type) {
    return type >= 4 && type <= 7 && TextSymbolsByType[type - 4];
}

uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

void StoreBigEndian64(uint8_t* p, uint64_t v) {
    v = __builtin_bswap64(v);
    std::memcpy(p, &v, sizeof v);
}

void CloseStream(HostIO*& stream) {
    if (stream != nullptr) {
        HostIO* open = stream;
        stream = nullptr;
        open->close(open);
    }
}

} // namespace

void JBIG2CloseRegionDecoder(FilterProc* proc) {
    CloseStream(proc->work.jbig2.jbig2Decoder);
    CloseStream(proc->work.jbig2.jbig2Substream);
}

NeldStatus JBIG2OpenRegionDecoder(HostIO* io, FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    JBIG2CloseRegionDecoder(proc);

    uint32_t position = 0;
    NeldStatus status = JBIG2Tell(io, &position);
    if (status != NeldOk) {
        return status;
    }
    JBIG2RangeParams range{};
    range.source = io;
    range.firstByte = position;
    range.lastByte = static_cast<uint32_t>(position + j.jbig2Header.dataLength - 1);
    HostIO* substream = io;
    status =
        static_cast<NeldStatus>(io->openDerived(&substream, DeriveByteRange, &range, RangeFlags));
    if (status != NeldOk) {
        return status;
    }
    j.jbig2Substream = substream;

    const uint32_t type = j.jbig2Header.segmentType;
    JBIG2DecoderParams params{};
    params.source = j.jbig2Substream;
    params.constant23 = DecoderConstant;
    params.segmentType = type;
    if (TakesTextSymbols(type)) {
        params.symbolCount = j.jbig2TextSymbolCount;
        params.symbols = reinterpret_cast<void*>(j.jbig2TextDictionaries);
        if (j.jbig2TextDictionaries == 0) {
            OutReportError(proc, NeldErrData);
        }
    } else if (type == 0) {
        params.symbols = j.jbig2ActivePage->inputSymbols;
    }
    HostIO* decoder = j.jbig2Substream;
    status = static_cast<NeldStatus>(
        j.jbig2Substream->openDerived(&decoder, DeriveJbig2Decoder, &params, DecoderFlags));
    if (status == NeldOk) {
        j.jbig2Decoder = decoder;
    }
    return status;
}

NeldStatus JBIG2ComposeRegion(JBIG2RegionSize size, const uint8_t* bits, int32_t x, int32_t y,
                              FilterProc* proc) {
    Jbig2State& j = proc->work.jbig2;
    const JBIG2PageState& page = *j.jbig2ActivePage;
    // Region locations are page coordinates, striped pages included: the end row of a
    // stripe (jbig2RowOffset) does not move them. Sums in 64 bits, so that nothing wraps.
    const int64_t top = y;

    if (j.jbig2LockedPage == nullptr) {
        j.jbig2LockedPage =
            static_cast<uint8_t*>(SYSNativeLock(PageBufferOf(proc, j.jbig2Selector)));
        // A page that cannot be locked cannot take the region: the decoding fails rather
        // than deliver a page without it.
        if (j.jbig2LockedPage == nullptr) {
            return NeldErrLock;
        }
    }
    const uint64_t sourceStride = JBIG2RowBytes(size.width);
    const uint64_t pageStride = JBIG2RowBytes(page.width);
    const bool inside = x >= 0 && top >= 0 && static_cast<uint64_t>(x) + size.width <= page.width &&
                        static_cast<uint64_t>(top) + size.height <= page.height;

    if (inside && x == 0 && size.width == page.width) {
        // Whole rows: bytewise, and the page stays locked for the next row.
        for (uint64_t r = 0; r < size.height; ++r) {
            uint8_t* to = j.jbig2LockedPage + (static_cast<uint64_t>(top) + r) * pageStride;
            const uint8_t* from = bits + r * sourceStride;
            for (uint64_t b = 0; b < sourceStride; ++b) {
                to[b] |= from[b];
            }
        }
        return NeldOk;
    }
    if (inside && sourceStride != 0) {
        // Each source byte spans at most two page bytes: the one under its first column, and
        // the next, which takes the bits it spills. The page bytes under the bitmap's columns
        // lie inside the page; the one past them is written only when bits spill into it,
        // which lie inside the bitmap's width. Bits of a row's last byte past the width are
        // not the bitmap's.
        const uint32_t shift = static_cast<uint32_t>(x) & 7;
        const uint32_t tailBits = size.width & 7;
        const uint32_t lastByteMask = tailBits == 0 ? 0xFF : (0xFF << (8 - tailBits)) & 0xFF;
        const uint64_t lastByte = sourceStride - 1;
        const uint64_t firstByte =
            static_cast<uint64_t>(top) * pageStride + (static_cast<uint64_t>(x) >> 3);
        uint8_t* to = j.jbig2LockedPage + firstByte;
        const uint8_t* from = bits;
        // A row of up to 56 pixels (a symbol's, mostly) is read and drawn as one word, where
        // eight bytes lie inside the bitmap and inside the page: the bytes of the page that
        // the word takes in past the row are written back as they were.
        const bool narrow = size.width <= 56;
        const uint64_t rowMask = narrow ? ~uint64_t{0} << (64 - size.width) : 0;
        const uint64_t sourceBytes = sourceStride * size.height;
        const uint64_t pageBytes = pageStride * page.height;
        for (uint64_t r = 0; r < size.height; ++r, to += pageStride, from += sourceStride) {
            if (narrow && r * sourceStride + 8 <= sourceBytes &&
                firstByte + r * pageStride + 8 <= pageBytes) {
                StoreBigEndian64(to,
                                 LoadBigEndian64(to) | (LoadBigEndian64(from) & rowMask) >> shift);
                continue;
            }
            uint32_t spill = 0;
            for (uint64_t b = 0; b < lastByte; ++b) {
                const uint32_t byte = from[b];
                to[b] |= static_cast<uint8_t>(spill | byte >> shift);
                spill = (byte << (8 - shift)) & 0xFF;
            }
            const uint32_t byte = from[lastByte] & lastByteMask;
            to[lastByte] |= static_cast<uint8_t>(spill | byte >> shift);
            spill = (byte << (8 - shift)) & 0xFF;
            if (spill != 0) {
                to[lastByte + 1] |= static_cast<uint8_t>(spill);
            }
        }
    }
    JBIG2ForgetLockedPage(proc);
    return NeldOk;
}

} // namespace neld
