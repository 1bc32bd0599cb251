/*
 * Decodes MMR rows through the fax line decoder, looking for EOFB before each row and, on request,
 * after the last.
 */
#include "host/t88/mmr.h"

namespace neld::host::t88 {
namespace {

constexpr uint32_t kEofb = 0x001001; // two EOL codes

} // namespace

bool MmrDecoder::SkipEndOfBlock() {
    // Fewer than 24 bits left cannot hold an EOFB.
    if (lines_.Position() + 24 > lines_.Bits() || lines_.Peek(24) != kEofb) {
        return false;
    }
    lines_.Skip(24);
    return true;
}

bool MmrDecoder::DecodeRow(uint8_t* row) {
    if (lines_.Peek(24) == kEofb) {
        lines_.Skip(24);
        return false;
    }
    lines_.DecodeTwoDimensional(row);
    return true;
}

} // namespace neld::host::t88
