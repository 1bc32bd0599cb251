// The bytes of a stream part made as they are read, rather than held: image data decoded as
// the filter reads its rows, so that only the encoded data and a window of it stay in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace neld::host {

class PartSource {
public:
    virtual ~PartSource() = default;
    // Up to `size` bytes from the source's position on, into `out`; fewer only at its end. May
    // throw; the stream turns that into a failed read.
    virtual size_t Read(uint8_t* out, size_t size) = 0;
    // Back to the first byte.
    virtual void Rewind() = 0;
    // The bytes the source holds: its encoded data and its buffers.
    virtual uint64_t HeldBytes() const = 0;
};

// Every byte of the source from its first, in pieces. Throws what the source throws.
std::vector<uint8_t> ReadWhole(PartSource& source);

} // namespace neld::host
