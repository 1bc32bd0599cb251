// The bytes of a stream part made as they are read, rather than held: image data decoded as
// the filter reads its rows, so that only the encoded data and a window of it stay in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

// Bytes held elsewhere, by `owner` (a library's buffer, say), given as they are.
class HeldSource final : public PartSource {
public:
    HeldSource(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner)
        : bytes_(bytes), owner_(std::move(owner)) {}
    size_t Read(uint8_t* out, size_t size) override;
    void Rewind() override { at_ = 0; }
    uint64_t HeldBytes() const override { return bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
    std::shared_ptr<const void> owner_;
    size_t at_ = 0;
};

// Every byte of the source from its first, in pieces. Throws what the source throws.
std::vector<uint8_t> ReadWhole(PartSource& source);

} // namespace neld::host
