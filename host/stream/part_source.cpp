/*
 * Gathers a source into one vector piece by piece, and copies out HeldSource's bytes from a
 * position that never passes their end.
 */
#include "host/stream/part_source.h"

#include <algorithm>
#include <cstring>

namespace neld::host {

std::vector<uint8_t> ReadWhole(PartSource& source) {
    constexpr size_t kPiece = size_t{1} << 20;
    std::vector<uint8_t> bytes;
    source.Rewind();
    for (;;) {
        const size_t at = bytes.size();
        bytes.resize(at + kPiece);
        const size_t got = source.Read(bytes.data() + at, kPiece);
        bytes.resize(at + got);
        // A full piece may end on the last byte, so one more read, giving 0, settles it.
        if (got < kPiece) {
            return bytes;
        }
    }
}

size_t HeldSource::Read(uint8_t* out, size_t size) {
    const size_t n = std::min(size, bytes_.size() - at_);
    if (n != 0) {
        std::memcpy(out, bytes_.data() + at_, n);
    }
    at_ += n;
    return n;
}

} // namespace neld::host
