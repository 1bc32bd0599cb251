// Two-dimensional coding of T.6 as T.88 uses it (MMR): every row coded against the one above,
// the first against a white row, the data optionally ended by EOFB.
#pragma once

#include <cstdint>
#include <span>

#include "host/t88/fax_lines.h"

namespace neld::host::t88 {

class MmrDecoder {
public:
    MmrDecoder(std::span<const uint8_t> data, uint32_t width) : lines_(data, width) {}

    // Decodes the next row into `row` ((width + 7) / 8 bytes, zero on entry). Returns false,
    // leaving the row white, when the data ends with EOFB here. Throws DecodeError.
    bool DecodeRow(uint8_t* row);
    // After the last row: consumes the EOFB that follows, if one does (halftone bitplanes
    // follow one another in the same data).
    bool SkipEndOfBlock();
    std::size_t BytesConsumed() const { return (lines_.Position() + 7) / 8; }

private:
    FaxLineDecoder lines_;
};

} // namespace neld::host::t88
