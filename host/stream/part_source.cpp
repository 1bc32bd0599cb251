#include "host/stream/part_source.h"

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
        if (got < kPiece) {
            return bytes;
        }
    }
}

} // namespace neld::host
