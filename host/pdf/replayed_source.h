// A source that can only be read forward (coded data decoded through a chain of filters as it is
// read), made to go to any of its bytes: its size is counted by reading it through once, and a
// step back reads it again from its start. For data that its decoder reads mostly forward, as a
// JPEG 2000 decoder reads a codestream, where holding the decoded data would cost its size.
#pragma once

#include <memory>

#include "host/stream/part_source.h"

namespace neld::host::pdf {

class ReplayedSource final : public host::PartSource {
public:
    // Reads `forward` through to count its bytes; throws what it throws.
    explicit ReplayedSource(std::unique_ptr<host::PartSource> forward);

    size_t Read(uint8_t* out, size_t size) override;
    void Rewind() override { at_ = 0; }
    uint64_t HeldBytes() const override { return forward_->HeldBytes(); }
    std::optional<uint64_t> Size() const override { return size_; }
    // Only moves the place: the data is read on to it, or again from the start, by the next
    // read, so that a look at the end and back costs nothing.
    void SeekTo(uint64_t offset) override { at_ = std::min(offset, size_); }

private:
    std::unique_ptr<host::PartSource> forward_;
    uint64_t size_ = 0;
    uint64_t at_ = 0;        // where the next read starts
    uint64_t forwardAt_ = 0; // where `forward_` is
};

} // namespace neld::host::pdf
