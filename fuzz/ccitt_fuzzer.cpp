// CCITT fax data as the PDF host decodes it, with every decode parameter. Input: six bytes of
// parameters (coding, flags, damaged rows tolerated, columns, Rows), then the coded data.
#include <algorithm>

#include "fuzz_host.h"
#include "host/pdf/ccitt_fax.h"
#include "host/t88/bitmap.h"
#include "host/t88/encoder.h"

namespace {

using neld::fuzz::Seed;
using neld::host::pdf::CcittParams;

constexpr size_t kHeader = 6;
constexpr uint32_t kMaxRows = 2048;

enum Flag : uint8_t { ByteAlign = 1, EndOfLine = 2, NoEndOfBlock = 4, BlackIs1 = 8 };

std::vector<uint8_t> Header(int8_t k, uint8_t flags, uint8_t damaged, uint16_t columns,
                            uint8_t rows) {
    return {static_cast<uint8_t>(k),       flags, damaged, static_cast<uint8_t>(columns >> 8),
            static_cast<uint8_t>(columns), rows};
}

std::vector<uint8_t> Joined(std::vector<uint8_t> header, const std::vector<uint8_t>& data) {
    header.insert(header.end(), data.begin(), data.end());
    return header;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) {
        return 0;
    }
    CcittParams p;
    p.k = static_cast<int8_t>(data[0]);
    p.encodedByteAlign = (data[1] & ByteAlign) != 0;
    p.endOfLine = (data[1] & EndOfLine) != 0;
    p.endOfBlock = (data[1] & NoEndOfBlock) == 0;
    p.blackIs1 = (data[1] & BlackIs1) != 0;
    p.damagedRowsBeforeError = data[2];
    p.columns = std::max(1, (data[3] << 8 | data[4]) & 0x1FFF);
    p.rows = data[5];
    neld::host::pdf::DecodeCcittFax({data + kHeader, size - kHeader}, p, kMaxRows);
    return 0;
}

std::vector<Seed> NeldFuzzSeeds() {
    // Eight-pixel rows 11110000, 11110000, 00111100 coded with EOLs and tag bits, then RTC.
    const std::vector<uint8_t> mixed = {0x00, 0x19, 0xab, 0xb0, 0x01, 0x70, 0x01, 0xbb, 0x70, 0x01,
                                        0x80, 0x0c, 0x00, 0x60, 0x03, 0x00, 0x18, 0x00, 0xc0};
    neld::host::t88::Bitmap page(40, 12);
    for (uint32_t y = 0; y < 12; ++y) {
        for (uint32_t x = y; x < 40; x += 3 + y % 4) {
            page.Set(x, y, 1);
        }
    }
    return {
        {"group3-mixed", Joined(Header(2, EndOfLine, 1, 8, 0), mixed)},
        {"group3-mixed-aligned",
         Joined(Header(2, EndOfLine | ByteAlign | BlackIs1, 0, 8, 3), mixed)},
        {"group4", Joined(Header(-1, 0, 0, 40, 0), neld::host::t88::EncodeGenericMmr(page))},
        {"group4-rows",
         Joined(Header(-1, NoEndOfBlock, 0, 40, 7), neld::host::t88::EncodeGenericMmr(page))},
    };
}
