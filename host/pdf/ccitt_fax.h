// CCITT fax data as CCITTFaxDecode gives it: Group 4 (K < 0, every row coded against the one
// above), Group 3 one-dimensional (K = 0, modified Huffman rows) and Group 3 mixed (K > 0,
// each row led by a tag bit for 1-D or 2-D coding). The rows themselves are decoded by
// host/t88's line decoder, which MMR uses too; the framing around them is read here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace neld::host::pdf {

// The decode parameters of the filter, with their defaults.
struct CcittParams {
    int k = 0;
    uint32_t columns = 1728;
    // Without EndOfBlock, decoding stops after Rows rows; with it, at the end of the block
    // whatever Rows says. 0 when not given.
    uint32_t rows = 0;
    // Each row (or the EOL that leads it) starts on a byte boundary, after 0 bits of fill.
    bool encodedByteAlign = false;
    // EOLs lead every row; this is what lets a damaged row be stepped over.
    bool endOfLine = false;
    // The data ends with EOFB (K < 0) or RTC (K >= 0).
    bool endOfBlock = true;
    bool blackIs1 = false;
    // Damaged rows stepped over before decoding stops, with EOLs and K >= 0.
    int damagedRowsBeforeError = 0;
};

struct CcittRows {
    // Rows of (columns + 7) / 8 bytes, as the filter delivers them: a set bit is black with
    // BlackIs1, white without.
    std::vector<uint8_t> bytes;
    uint32_t rows = 0;
    // Damaged rows stepped over, each replaced by the row above it (white after another).
    uint32_t replacedRows = 0;
    // Decoding stopped at a damaged row, or at data that ended inside a row.
    bool damaged = false;
};

// At most `maxRows` rows (the image's height); fewer where the data ends first.
CcittRows DecodeCcittFax(std::span<const uint8_t> data, const CcittParams& params,
                         uint32_t maxRows);

} // namespace neld::host::pdf
