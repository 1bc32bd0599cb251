// The bytes of a stream part made as they are read, rather than held: image data decoded as
// the filter reads its rows, so that only the encoded data and a window of it stay in memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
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
    // What most of HeldBytes() is, for a message that names it ("...'s coefficients"); empty
    // when nothing stands out.
    virtual std::string HeldWhat() const { return {}; }
    // A source that can go to any of its bytes (data in a file, say) gives its size; the stream
    // then seeks it at once, rather than reading on to the place or from the start again.
    virtual std::optional<uint64_t> Size() const { return std::nullopt; }
    // To byte `offset`, at most Size(); only called on a source that has a size.
    virtual void SeekTo(uint64_t /*offset*/) {}
};

// Bytes held elsewhere, by `owner` (a library's buffer, say), given as they are.
class HeldSource final : public PartSource {
public:
    HeldSource(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner)
        : bytes_(bytes), owner_(std::move(owner)) {}
    size_t Read(uint8_t* out, size_t size) override;
    void Rewind() override { at_ = 0; }
    uint64_t HeldBytes() const override { return bytes_.size(); }
    std::optional<uint64_t> Size() const override { return bytes_.size(); }
    void SeekTo(uint64_t offset) override {
        at_ = static_cast<size_t>(std::min<uint64_t>(offset, bytes_.size()));
    }

private:
    std::span<const uint8_t> bytes_;
    std::shared_ptr<const void> owner_;
    size_t at_ = 0;
};

// Every byte of the source from its first, in pieces. Throws what the source throws.
std::vector<uint8_t> ReadWhole(PartSource& source);

} // namespace neld::host
